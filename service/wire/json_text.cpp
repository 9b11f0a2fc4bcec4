#include "service/wire/json_text.h"

#include <charconv>
#include <cstdio>

namespace kelvane {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Quotes and escapes the bytes of text. Besides the double quote and the backslash, only
// control bytes are escaped; everything else, the slash and UTF-8 sequences included, goes
// out unchanged. The NUL byte takes the \u form too, so that the text stays valid JSON.
void appendQuoted(std::string& out, const char* begin, const char* end) {
  out.push_back('"');
  const char* plainStart = begin;
  for (const char* p = begin; p != end; ++p) {
    const unsigned char byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(plainStart, static_cast<std::size_t>(p - plainStart));
    plainStart = p + 1;
    out.push_back('\\');
    switch (byte) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00");
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
        break;
    }
  }
  out.append(plainStart, static_cast<std::size_t>(end - plainStart));
  out.push_back('"');
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// "%#.16g", then: when the text ends in a zero, find the last non-zero character; if only
// digits stand between it and the decimal point (scanning back), keep one character after
// it and drop the rest. A sign or an exponent met first leaves the text as formatted.
void appendReal(std::string& out, double value) {
  char buffer[40];
  int length = std::snprintf(buffer, sizeof buffer, "%#.16g", value);
  if (length <= 0) return;
  if (length >= static_cast<int>(sizeof buffer)) length = sizeof buffer - 1;
  if (buffer[length - 1] == '0') {
    int lastNonZero = length - 1;
    while (lastNonZero > 0 && buffer[lastNonZero] == '0') --lastNonZero;
    int scan = lastNonZero;
    while (scan >= 0 && buffer[scan] >= '0' && buffer[scan] <= '9') --scan;
    if (scan >= 0 && buffer[scan] == '.') length = lastNonZero + 2;
  }
  out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

void appendJsonText(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: out.append("null"); break;
    case Json::intValue: appendInteger(out, value.asLargestInt()); break;
    case Json::uintValue: appendInteger(out, value.asLargestUInt()); break;
    case Json::realValue: appendReal(out, value.asDouble()); break;
    case Json::booleanValue: out.append(value.asBool() ? "true" : "false"); break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        appendQuoted(out, begin, end);
      } else {
        out.append("\"\"");
      }
      break;
    }
    case Json::arrayValue: {
      // Walking with the iterator: indexing looks each element up in the value's map.
      out.push_back('[');
      bool first = true;
      for (const Json::Value& element : value) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonText(out, element);
      }
      out.push_back(']');
      break;
    }
    case Json::objectValue: {
      // Json::Value keeps an object's members in a map ordered by the bytes of their names,
      // so walking it gives the wire order.
      out.push_back('{');
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out.push_back(',');
        first = false;
        const char* nameEnd = nullptr;
        const char* name = member.memberName(&nameEnd);
        appendQuoted(out, name, nameEnd);
        out.push_back(':');
        appendJsonText(out, *member);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string writeJsonText(const Json::Value& value) {
  std::string out;
  out.reserve(256);
  appendJsonText(out, value);
  out.push_back('\n');
  return out;
}

std::string realNumberText(double value) {
  std::string out;
  appendReal(out, value);
  return out;
}

}  // namespace kelvane
