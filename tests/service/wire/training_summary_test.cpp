#include "service/wire/training_summary.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "service/wire/sha256.h"

namespace kelvane::test {
namespace {

using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::time_duration;
using kelvane::TimePoint;

const std::string kSecret = "0123456789abcdefghijABCDEFGHIJ";  // a test secret of 30 characters

TimePoint at(int hour, int minute, int second, long micros) {
  return TimePoint(date(2017, 6, 1), time_duration(hour, minute, second) + microseconds(micros));
}

std::vector<std::string> memberNames(const Json::Value& body) {
  return body.getMemberNames();
}

TEST(TrainingSummaryTimeStamp, ShowsMicrosecondsOnlyWhenNotZero) {
  EXPECT_EQ(kelvane::timeStampText(at(18, 4, 9, 46875)), "2017-06-01T18:04:09.046875Z");
  EXPECT_EQ(kelvane::timeStampText(at(18, 4, 9, 0)), "2017-06-01T18:04:09Z");
  EXPECT_EQ(kelvane::timeStampText(at(0, 0, 0, 1)), "2017-06-01T00:00:00.000001Z");
  EXPECT_EQ(kelvane::timeStampText(at(23, 59, 59, 999999)), "2017-06-01T23:59:59.999999Z");
}

TEST(TrainingSummaryText, DecimalTextHasNoSignNoLeadingZerosNoGrouping) {
  EXPECT_EQ(kelvane::decimalText(0), "0");
  EXPECT_EQ(kelvane::decimalText(500), "500");
  EXPECT_EQ(kelvane::decimalText(65535), "65535");
  EXPECT_EQ(kelvane::decimalText(4294967295u), "4294967295");
}

TEST(TrainingSummaryText, JoinsSecretEndValuesSessionAndTimeStampWithoutSeparators) {
  EXPECT_EQ(kelvane::summaryText("S", 500, 900, "session-7", "2017-06-01T18:04:09Z"),
            "S500900session-72017-06-01T18:04:09ZS");
  // Without a session text the time stamp follows the duration's digits directly.
  EXPECT_EQ(kelvane::summaryText("S", 0, 1, "", "T"), "S01TS");
}

struct EndValueCase {
  const char* name;
  double endDistance;
  double endDuration;
  bool present;
  unsigned sentDistance;
  unsigned sentDuration;
};

void PrintTo(const EndValueCase& c, std::ostream* os) {
  *os << c.name;
}

class TrainingSummaryEndValues : public ::testing::TestWithParam<EndValueCase> {};

TEST_P(TrainingSummaryEndValues, AppearWithHashOnlyWhenBothAreAboveZero) {
  const EndValueCase& c = GetParam();
  TrainingData record;
  record.endDistance = c.endDistance;
  record.endDuration = c.endDuration;
  const TimePoint now = at(18, 4, 9, 46875);
  const Json::Value body = kelvane::trainingSummaryBody(record, "web-42", kSecret, now);

  if (!c.present) {
    EXPECT_FALSE(body.isMember("endDistance"));
    EXPECT_FALSE(body.isMember("endDuration"));
    EXPECT_FALSE(body.isMember("hash"));
    EXPECT_EQ(body.size(), 8u);
    return;
  }
  ASSERT_TRUE(body.isMember("hash"));
  EXPECT_EQ(body["endDistance"].asUInt(), c.sentDistance);
  EXPECT_EQ(body["endDuration"].asUInt(), c.sentDuration);
  const std::string hashed = kSecret + std::to_string(c.sentDistance) +
                             std::to_string(c.sentDuration) + "web-42" +
                             "2017-06-01T18:04:09.046875Z" + kSecret;
  EXPECT_EQ(body["hash"].asString(), kelvane::sha256Hex(hashed));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainingSummaryEndValues,
    ::testing::Values(EndValueCase{"no end values", 0, 0, false, 0, 0},
                      EndValueCase{"distance without duration", 500.7, 0, false, 0, 0},
                      EndValueCase{"duration without distance", 0, 0.9, false, 0, 0},
                      EndValueCase{"negative distance", -3, 10, false, 0, 0},
                      EndValueCase{"negative duration", 3, -10, false, 0, 0},
                      EndValueCase{"distance not a number", kNaN, 10, false, 0, 0},
                      EndValueCase{"duration not a number", 10, kNaN, false, 0, 0},
                      EndValueCase{"fractions truncated", 500.7, 0.9, true, 500, 900},
                      EndValueCase{"several minutes in full milliseconds", 2000, 425.5, true, 2000,
                                   425500},
                      EndValueCase{"distance above 65535 keeps its low 16 bits", 70000.9, 300.25,
                                   true, 4464, 300250},
                      EndValueCase{"distance of exactly 65536 wraps to 0", 65536, 1, true, 0, 1000},
                      EndValueCase{"largest 32-bit duration", 1, 4294967.295, true, 1, 4294967295u},
                      EndValueCase{"duration beyond 32 bits is held at the largest", 1, 1e7, true,
                                   1, 4294967295u},
                      EndValueCase{"huge distance", 1e30, 1, true, 0, 1000}),
    [](const ::testing::TestParamInfo<EndValueCase>& info) {
      std::string name;
      for (const char* c = info.param.name; *c; ++c)
        name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
      return name;
    });

TEST(TrainingSummaryBody, CarriesTheRecordWithTimesInMilliseconds) {
  TrainingData record;
  record.workoutType = 3;
  record.distance = 1234;
  record.duration = 65535;
  record.workoutState = 1;
  record.workoutIntervalCount = 4;
  record.intervalType = 2;
  record.restTime = 30;
  const Json::Value body = kelvane::trainingSummaryBody(record, "", kSecret, at(18, 4, 9, 0));

  EXPECT_EQ(memberNames(body), (std::vector<std::string>{
                                   "distance", "duration", "intervalType", "restTime", "timeStamp",
                                   "workoutIntervalCount", "workoutState", "workoutType"}));
  EXPECT_EQ(body["workoutType"].asInt(), 3);
  EXPECT_EQ(body["distance"].asInt(), 1234);
  EXPECT_EQ(body["duration"].asInt64(), 65535000);  // no 16-bit wrap
  EXPECT_EQ(body["workoutState"].asInt(), 1);
  EXPECT_EQ(body["workoutIntervalCount"].asInt(), 4);
  EXPECT_EQ(body["intervalType"].asInt(), 2);
  EXPECT_EQ(body["restTime"].asInt(), 30000);
  EXPECT_EQ(body["timeStamp"].asString(), "2017-06-01T18:04:09Z");
}

TEST(TrainingSummaryBody, NeverCarriesTheSecret) {
  TrainingData record;
  record.endDistance = 500;
  record.endDuration = 90;
  const Json::Value body = kelvane::trainingSummaryBody(record, "s", kSecret, at(1, 2, 3, 4));
  for (const std::string& name : body.getMemberNames()) {
    if (body[name].isString()) {
      EXPECT_EQ(body[name].asString().find(kSecret), std::string::npos) << name;
    }
  }
  const std::string hash = body["hash"].asString();
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::test
