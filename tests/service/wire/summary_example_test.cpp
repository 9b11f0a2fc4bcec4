// The worked example of the summary hash in docs/protocol.md, computed by the server's own
// summary code: the reference and the server cannot drift apart.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "service/wire/training_summary.h"

namespace kelvane::test {
namespace {

// The reference beside this file's source tree (the compiler is given the full path).
std::string reference() {
  const std::string here = __FILE__;
  const std::string source = here.substr(0, here.rfind("/tests/"));
  std::ifstream file(source + "/docs/protocol.md");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text from the end of the first opening (which ends in a backquote) in text up to the
// closing backquote; empty when there is none.
std::string quotedValue(const std::string& text, const std::string& opening) {
  const std::size_t begin = text.find(opening);
  if (begin == std::string::npos) return "";
  const std::size_t first = begin + opening.size();
  const std::size_t close = text.find('`', first);
  if (close == std::string::npos) return "";
  return text.substr(first, close - first);
}

TEST(SummaryHashExample, TheReferenceExampleIsWhatTheServerSends) {
  const std::string doc = reference();
  ASSERT_FALSE(doc.empty()) << "docs/protocol.md not found";
  const std::string secret = quotedValue(doc, "| secret | `");
  const std::string sessionId = quotedValue(doc, "| `serverSessionId` | `");
  const std::size_t hashLine = doc.find("<!-- example-hash -->\n");
  ASSERT_NE(hashLine, std::string::npos);
  const std::string hash = quotedValue(doc.substr(hashLine), ": `");
  ASSERT_EQ(secret.size(), 30u);
  ASSERT_EQ(hash.size(), 64u);

  // 2000 m in 7:32.3, as the monitor layer holds it; logged at the example's time stamp.
  kelvane::TrainingData record{};
  record.workoutType = 3;
  record.workoutState = 12;
  record.distance = 2000;
  record.duration = 452;
  record.endDistance = 2000;
  record.endDuration = 452 + 30 / 100.0;
  const kelvane::TimePoint loggedAt(
      boost::gregorian::date(2026, 12, 18),
      boost::posix_time::time_duration(19, 54, 53) + boost::posix_time::microseconds(757908));
  const Json::Value body = kelvane::trainingSummaryBody(record, sessionId, secret, loggedAt);
  EXPECT_EQ(body["timeStamp"].asString(), "2026-12-18T19:54:53.757908Z");
  EXPECT_EQ(body["endDistance"].asUInt(), 2000u);
  EXPECT_EQ(body["endDuration"].asUInt(), 452300u);
  EXPECT_EQ(body["hash"].asString(), hash);
}

}  // namespace
}  // namespace kelvane::test
