#include "service/wire/json_conversions.h"

#include <cstdint>
#include <limits>

namespace kelvane {
namespace {

constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

}  // namespace

std::string readString(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return std::string();
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::stringValue: return value.asString();
    default: throw JsonConversionError("Type is not convertible to string");
  }
}

int readInt(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return 0;
    case Json::booleanValue: return value.asBool() ? 1 : 0;
    case Json::intValue: {
      const std::int64_t number = value.asInt64();
      if (number < kIntMin || number > kIntMax) {
        throw JsonConversionError("integer out of signed integer range");
      }
      return static_cast<int>(number);
    }
    case Json::uintValue: {
      if (value.asUInt64() > static_cast<std::uint64_t>(kIntMax)) {
        throw JsonConversionError("integer out of signed integer range");
      }
      return static_cast<int>(value.asUInt64());
    }
    case Json::realValue: {
      const double number = value.asDouble();
      // The written form of the range check is false for NaN as well.
      if (!(number >= static_cast<double>(kIntMin) && number <= static_cast<double>(kIntMax))) {
        throw JsonConversionError("Real out of signed integer range");
      }
      return static_cast<int>(number);  // truncates toward zero
    }
    default: throw JsonConversionError("Type is not convertible to int");
  }
}

bool readBool(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return false;
    case Json::booleanValue: return value.asBool();
    case Json::intValue: return value.asInt64() != 0;
    case Json::uintValue: return value.asUInt64() != 0;
    case Json::realValue: return value.asDouble() != 0.0;  // NaN is not zero, so it reads as true
    case Json::stringValue: return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue: return !value.empty();
  }
  return false;
}

}  // namespace kelvane
