// Values as log lines show them: on one line, and cut (saying so) past a length.
#include <gtest/gtest.h>

#include <string>

#include "base/log_text.h"

namespace kelvane::test {
namespace {

TEST(LoggedValue, StaysOnOneLineAndIsCutSayingSo) {
  const struct {
    std::string value;
    std::size_t most;
    std::string shown;
  } cases[] = {
      {"erg.home.arpa", 256, "erg.home.arpa"},
      {"two\nlines\r\tand\x7F", 256, "two?lines??and?"},
      {std::string(300, 'h'), 256, std::string(256, 'h') + "... (300 bytes in all, cut)"},
      // Never inside a UTF-8 character: "\xC3\xA9" is one.
      {"ab\xC3\xA9", 3, "ab... (4 bytes in all, cut)"},
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9... (5 bytes in all, cut)"},
  };
  for (const auto& c : cases) EXPECT_EQ(loggedValue(c.value, c.most), c.shown);
}

}  // namespace
}  // namespace kelvane::test
