#include <gtest/gtest.h>

#include <string>

#include <json/value.h>

#include "service/wire/json_text.h"

namespace kelvane::test {
namespace {

using kelvane::writeJsonText;

struct TextCase {
  const char* name;
  Json::Value value;
  std::string text;  // without the final line feed
};

Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value value(Json::objectValue);
  for (const auto& member : members) value[member.first] = member.second;
  return value;
}

Json::Value array(std::initializer_list<Json::Value> elements) {
  Json::Value value(Json::arrayValue);
  for (const auto& element : elements) value.append(element);
  return value;
}

Json::Value bytes(const std::string& text) {
  return Json::Value(text.data(), text.data() + text.size());
}

TEST(JsonText, WritesEachValueInTheWireForm) {
  const TextCase cases[] = {
      {"null", Json::Value(), "null"},
      {"true", Json::Value(true), "true"},
      {"false", Json::Value(false), "false"},
      {"zero int", Json::Value(0), "0"},
      {"negative int", Json::Value(-42), "-42"},
      {"smallest int", Json::Value(Json::Int64(-9223372036854775807LL - 1)),
       "-9223372036854775808"},
      {"unsigned", Json::Value(Json::UInt64(18446744073709551615ULL)), "18446744073709551615"},
      {"real 1.5", Json::Value(1.5), "1.50"},
      {"real 2", Json::Value(2.0), "2.0"},
      {"real 0", Json::Value(0.0), "0.0"},
      {"real 0.25", Json::Value(0.25), "0.250"},
      {"real -3.75", Json::Value(-3.75), "-3.750"},
      {"real 100", Json::Value(100.0), "100.0"},
      {"real 0.1", Json::Value(0.1), "0.10"},
      {"real 1e20 keeps its exponent", Json::Value(1e20), "1.000000000000000e+20"},
      {"real 1e-7 keeps its exponent", Json::Value(1e-7), "1.000000000000000e-07"},
      {"real with all digits", Json::Value(1.0 / 3.0), "0.3333333333333333"},
      {"real -0", Json::Value(-0.0), "-0.0"},
      {"real 123456.5", Json::Value(123456.5), "123456.50"},
      {"empty string", Json::Value(""), "\"\""},
      {"quote backslash line feed", Json::Value("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\""},
      {"named control bytes", Json::Value("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\""},
      {"other control bytes", Json::Value("\x01\x1f\x0b"), "\"\\u0001\\u001F\\u000B\""},
      {"slash, DEL and UTF-8 unchanged", Json::Value("a/b\x7f\xc3\xa9"), "\"a/b\x7f\xc3\xa9\""},
      {"NUL byte", bytes(std::string("a\0b", 3)), "\"a\\u0000b\""},
      {"empty object", Json::Value(Json::objectValue), "{}"},
      {"empty array", Json::Value(Json::arrayValue), "[]"},
      {"array", array({1, "x", 2.5, Json::Value(), array({})}), "[1,\"x\",2.50,null,[]]"},
      {"members in byte order whatever the setting order", object({{"text", "t"}, {"code", 104}}),
       "{\"code\":104,\"text\":\"t\"}"},
      {"byte order: upper case before lower, short before long, UTF-8 last",
       object({{"\xc3\xa9", 1}, {"b", 2}, {"B", 3}, {"ba", 4}, {"a b", 5}}),
       "{\"B\":3,\"a b\":5,\"b\":2,\"ba\":4,\"\xc3\xa9\":1}"},
      {"member names are escaped", object({{"q\"", true}}), "{\"q\\\"\":true}"},
      {"nested", object({{"messageType", "Started"}, {"data", object({{"nrOfDevices", 1}})}}),
       "{\"data\":{\"nrOfDevices\":1},\"messageType\":\"Started\"}"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(writeJsonText(c.value), c.text + "\n") << c.name;
  }
}

TEST(JsonText, ErrorEnvelopeForCode104IsTheDocumentedPayload) {
  Json::Value body(Json::objectValue);
  body["text"] = "PM error 104, Can not parse Json message";
  body["code"] = 104;
  Json::Value envelope(Json::objectValue);
  envelope["messageType"] = "Error";
  envelope["data"] = body;
  EXPECT_EQ(writeJsonText(envelope),
            "{\"data\":{\"code\":104,\"text\":\"PM error 104, Can not parse Json message\"},"
            "\"messageType\":\"Error\"}\n");
}

}  // namespace
}  // namespace kelvane::test
