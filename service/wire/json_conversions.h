// The conversions that inbound requests apply to the members they read: what a JSON value of
// any type means as a string, an int or a boolean. Today's JsonCpp as*() differ from the
// conversions clients rely on, so these are our own, over Json::Value.
// Pure functions: safe from any thread on values that nobody changes meanwhile.
#pragma once

#include <json/value.h>

#include <stdexcept>
#include <string>

namespace kelvane {

// The texts quoted below reach pages as they stand (their case included): never reword them.
// A value whose JSON type cannot be read as asked. what() is the text that goes back to the
// client unchanged (error code 105), e.g. "Type is not convertible to int".
class JsonConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// null: ""; boolean: "true" or "false"; string: itself. Numbers, arrays and objects throw
// "Type is not convertible to string".
std::string readString(const Json::Value& value);

// null: 0; boolean: 1 or 0; a number from -2147483648 to 2147483647: itself, a fractional one
// truncated toward zero. Integers outside throw "integer out of signed integer range", reals
// outside (and NaN) "Real out of signed integer range"; strings, arrays and objects throw
// "Type is not convertible to int".
int readInt(const Json::Value& value);

// null: false; boolean: itself; number: true unless zero; string, array, object: true unless
// empty. Never throws.
bool readBool(const Json::Value& value);

}  // namespace kelvane
