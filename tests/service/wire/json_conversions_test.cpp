#include "service/wire/json_conversions.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace kelvane::test {
namespace {

// Values come from the lenient reader, so that numbers are stored as the reader stores them
// (integer, unsigned or real), which decides the out-of-range text.
Json::Value parse(const std::string& text) {
  Json::Reader reader;
  Json::Value value;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// Runs read and returns its result as text, or "error: " and the exception's text.
template <typename Read>
std::string outcome(Read read, const Json::Value& value) {
  try {
    return read(value);
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

std::string asString(const Json::Value& v) {
  return "\"" + kelvane::readString(v) + "\"";
}
std::string asInt(const Json::Value& v) {
  return std::to_string(kelvane::readInt(v));
}
std::string asBool(const Json::Value& v) {
  return kelvane::readBool(v) ? "true" : "false";
}

struct ConversionCase {
  std::string json;
  std::string asString;
  std::string asInt;
  std::string asBool;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.json;
}

class JsonConversionTable : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(JsonConversionTable, ReadsEveryTypeAsTheTableSays) {
  const ConversionCase& c = GetParam();
  const Json::Value value = parse(c.json);
  EXPECT_EQ(outcome(asString, value), c.asString) << c.json;
  EXPECT_EQ(outcome(asInt, value), c.asInt) << c.json;
  EXPECT_EQ(outcome(asBool, value), c.asBool) << c.json;
}

const std::string kNotString = "error: Type is not convertible to string";
const std::string kNotInt = "error: Type is not convertible to int";
const std::string kIntegerRange = "error: integer out of signed integer range";
const std::string kRealRange = "error: Real out of signed integer range";

INSTANTIATE_TEST_SUITE_P(
    ByJsonType, JsonConversionTable,
    ::testing::Values(ConversionCase{"null", "\"\"", "0", "false"},
                      ConversionCase{"true", "\"true\"", "1", "true"},
                      ConversionCase{"false", "\"false\"", "0", "false"},
                      ConversionCase{"0", kNotString, "0", "false"},
                      ConversionCase{"5", kNotString, "5", "true"},
                      ConversionCase{"-7", kNotString, "-7", "true"},
                      ConversionCase{"2147483647", kNotString, "2147483647", "true"},
                      ConversionCase{"-2147483648", kNotString, "-2147483648", "true"},
                      ConversionCase{"2147483648", kNotString, kIntegerRange, "true"},
                      ConversionCase{"-2147483649", kNotString, kIntegerRange, "true"},
                      ConversionCase{"3000000000", kNotString, kIntegerRange, "true"},
                      ConversionCase{"18446744073709551615", kNotString, kIntegerRange, "true"},
                      ConversionCase{"1.9", kNotString, "1", "true"},
                      ConversionCase{"-1.9", kNotString, "-1", "true"},
                      ConversionCase{"0.0", kNotString, "0", "false"},
                      ConversionCase{"-0.0", kNotString, "0", "false"},
                      ConversionCase{"0.25", kNotString, "0", "true"},
                      ConversionCase{"1e3", kNotString, "1000", "true"},
                      ConversionCase{"2147483647.0", kNotString, "2147483647", "true"},
                      ConversionCase{"2147483647.5", kNotString, kRealRange, "true"},
                      ConversionCase{"-2147483648.5", kNotString, kRealRange, "true"},
                      ConversionCase{"3e10", kNotString, kRealRange, "true"},
                      ConversionCase{"99999999999999999999", kNotString, kRealRange, "true"},
                      ConversionCase{"\"\"", "\"\"", kNotInt, "false"},
                      ConversionCase{"\"1\"", "\"1\"", kNotInt, "true"},
                      ConversionCase{"\"false\"", "\"false\"", kNotInt, "true"},
                      ConversionCase{"[]", kNotString, kNotInt, "false"},
                      ConversionCase{"[0]", kNotString, kNotInt, "true"},
                      ConversionCase{"{}", kNotString, kNotInt, "false"},
                      ConversionCase{"{\"a\":null}", kNotString, kNotInt, "true"}));

TEST(JsonConversions, NotANumberIsOutOfRangeAsIntAndTrueAsBool) {
  const Json::Value nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(outcome(asInt, nan), kRealRange);
  EXPECT_TRUE(kelvane::readBool(nan));
}

TEST(JsonConversions, StringWithEmbeddedZeroKeepsAllItsBytes) {
  const Json::Value value(std::string("a\0b", 3));
  EXPECT_EQ(kelvane::readString(value), std::string("a\0b", 3));
}

TEST(JsonConversions, ErrorsAreStandardExceptions) {
  EXPECT_THROW(kelvane::readInt(Json::Value("x")), std::exception);
  EXPECT_THROW(kelvane::readString(Json::Value(1)), std::exception);
}

}  // namespace
}  // namespace kelvane::test
