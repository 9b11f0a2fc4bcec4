#include "sdk/record/recording_format.h"

#include <algorithm>
#include <cstdio>

namespace kelvane::record {
namespace {

const char* functionName(SdkFunction function) {
  switch (function) {
    case SdkFunction::Init: return "init";
    case SdkFunction::InitProtocol: return "protocol";
    case SdkFunction::Discover: return "discover";
    case SdkFunction::Command: return "command";
    case SdkFunction::ErrorText: return "errortext";
  }
  return "?";
}

// A header value is the rest of its line: anything that would break the line is escaped,
// and so is a leading space, which the reader would otherwise take for the space after the
// key.
std::string headerValue(std::string_view value) {
  std::string text = quoted(value);
  text = text.substr(1, text.size() - 2);
  if (!text.empty() && text.front() == ' ') text.replace(0, 1, "\\x20");
  return text;
}

}  // namespace

RecordedCall callOf(SdkFunction function, std::int32_t number) {
  RecordedCall call;
  call.function = function;
  call.number = number;
  return call;
}

RecordedCall discoverCallOf(const char* productName, std::uint16_t startAddress) {
  RecordedCall call = callOf(SdkFunction::Discover, startAddress);
  call.text = productName ? productName : "";
  return call;
}

RecordedCall commandCallOf(std::uint16_t unit, std::uint16_t commandLength,
                           const std::uint32_t* commandData) {
  RecordedCall call = callOf(SdkFunction::Command);
  call.unit = unit;
  if (commandData) {
    call.elements.assign(commandData,
                         commandData + std::min<std::size_t>(commandLength, kMaxElements));
  }
  return call;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string hexElements(const std::vector<std::uint32_t>& elements) {
  std::string out;
  for (std::uint32_t element : elements) {
    char hex[10];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(element));
    if (!out.empty()) out += ' ';
    out += hex;
  }
  return out;
}

std::string headerText(const RecordingHeader& header) {
  std::string out = std::string(kMagic) + " " + std::to_string(kFormatVersion) + "\n";
  out += "program " + headerValue(header.program) + "\n";
  out += "backend " + headerValue(header.backend) + "\n";
  if (!header.scenario.empty()) out += "scenario " + headerValue(header.scenario) + "\n";
  for (const MonitorIdentity& monitor : header.monitors) {
    out += "monitor " + std::to_string(monitor.unit) + " " + quoted(monitor.model) + " " +
           (monitor.serial.empty() ? std::string("-") : quoted(monitor.serial)) + "\n";
  }
  out += "started " + headerValue(header.started) + "\n";
  return out;
}

std::string callKey(const RecordedCall& call) {
  std::string key = functionName(call.function);
  switch (call.function) {
    case SdkFunction::Init: break;
    case SdkFunction::InitProtocol:
    case SdkFunction::ErrorText: key += " " + std::to_string(call.number); break;
    case SdkFunction::Discover:
      key += " " + std::to_string(call.number) + " " + quoted(call.text);
      break;
    case SdkFunction::Command:
      key += " " + std::to_string(call.unit) + " " + hexElements(call.elements);
      break;
  }
  return key;
}

std::string callLine(const RecordedCall& call) {
  std::string line =
      std::to_string(call.micros) + " " + callKey(call) + " -> " + std::to_string(call.result);
  switch (call.function) {
    case SdkFunction::Init:
    case SdkFunction::InitProtocol: break;
    case SdkFunction::Discover: line += " " + std::to_string(call.count); break;
    case SdkFunction::Command:
      line += " " + std::to_string(call.count);
      if (!call.response.empty()) line += " " + hexElements(call.response);
      break;
    case SdkFunction::ErrorText: line += " " + quoted(call.answer); break;
  }
  line += '\n';
  return line;
}

}  // namespace kelvane::record
