// The wire text of every outbound message: compact JSON written from a Json::Value.
//
// Members in ascending byte order of their names, no white space, only the string escapes
// listed in json_text.cpp, integers in decimal, reals as "%#.16g" with trailing zeros cut
// back to one, and a final line feed after the outermost value. JsonCpp's own writers do
// not produce this text, so the wire never uses them.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include <json/value.h>

namespace kelvane {

// The message text of value, ending in one line feed.
std::string writeJsonText(const Json::Value& value);

// Appends the compact text of value (no line feed) to out.
void appendJsonText(std::string& out, const Json::Value& value);

// The text of one real number, e.g. 1.5 -> "1.50", 2 -> "2.0", 1e20 -> "1.000000000000000e+20".
std::string realNumberText(double value);

}  // namespace kelvane
