#include "sdk/record/recording_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvane::record {
namespace {

// Thrown by LineScanner with the text after "line N: ".
struct LineError {
  std::string what;
};

std::string shown(std::string_view token) {
  if (token.empty()) return "the end of the line";
  constexpr std::size_t kLongest = 40;
  const std::string text = quoted(token.substr(0, kLongest));
  return token.size() > kLongest ? text + "..." : text;
}

[[noreturn]] void expected(const std::string& what, std::string_view found) {
  throw LineError{"expected " + what + ", found " + shown(found)};
}

// Reads one line token by token: words and numbers separated by spaces, and quoted texts.
class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : rest_(line) {}

  bool atEnd() {
    skipSpaces();
    return rest_.empty();
  }

  std::string_view peek() {
    skipSpaces();
    return rest_.substr(0, rest_.find(' '));
  }

  std::string_view word() {
    const std::string_view token = peek();
    rest_.remove_prefix(token.size());
    return token;
  }

  void expectWord(std::string_view wanted, const std::string& what) {
    const std::string_view token = word();
    if (token != wanted) expected(what, token);
  }

  template <typename Number>
  Number number(const std::string& what, int base = 10) {
    const std::string_view token = word();
    Number value{};
    const char* end = token.data() + token.size();
    const auto parsed = std::from_chars(token.data(), end, value, base);
    if (token.empty() || parsed.ec != std::errc() || parsed.ptr != end) expected(what, token);
    return value;
  }

  // A quoted text with the escapes quoted() writes.
  std::string text(const std::string& what) {
    skipSpaces();
    if (rest_.empty() || rest_.front() != '"') expected(what, peek());
    std::string out;
    std::size_t i = 1;
    for (; i < rest_.size() && rest_[i] != '"'; ++i) {
      if (rest_[i] != '\\') {
        out += rest_[i];
        continue;
      }
      out += escaped(rest_, &i, what);
    }
    if (i >= rest_.size()) throw LineError{"expected the closing quote of " + what};
    rest_.remove_prefix(i + 1);
    if (!rest_.empty() && rest_.front() != ' ') expected("a space after " + what, peek());
    return out;
  }

  // The rest of the line, escapes undone (header values).
  std::string restAsText(const std::string& what) {
    skipSpaces();
    std::string out;
    for (std::size_t i = 0; i < rest_.size(); ++i) {
      out += rest_[i] == '\\' ? escaped(rest_, &i, what) : rest_[i];
    }
    rest_ = {};
    if (out.empty()) expected(what, {});
    return out;
  }

  void expectEnd() {
    if (!atEnd()) expected("the end of the line", peek());
  }

 private:
  void skipSpaces() {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
  }

  // The character of the escape at (*i) in s; *i is left on its last character.
  static char escaped(std::string_view s, std::size_t* i, const std::string& what) {
    if (*i + 1 < s.size() && (s[*i + 1] == '\\' || s[*i + 1] == '"')) return s[++*i];
    unsigned value = 0;
    if (*i + 3 < s.size() && s[*i + 1] == 'x') {
      const char* first = s.data() + *i + 2;
      const auto parsed = std::from_chars(first, first + 2, value, 16);
      if (parsed.ec == std::errc() && parsed.ptr == first + 2) {
        *i += 3;
        return static_cast<char>(value);
      }
    }
    throw LineError{"expected \\\\, \\\" or \\xHH in " + what};
  }

  std::string_view rest_;
};

std::vector<std::uint32_t> hexRun(LineScanner& scan, const std::string& what) {
  std::vector<std::uint32_t> elements;
  while (!scan.atEnd() && scan.peek() != "->") {
    if (elements.size() == kMaxElements) {
      throw LineError{"expected at most " + std::to_string(kMaxElements) + " elements in " + what};
    }
    elements.push_back(scan.number<std::uint32_t>("a hex element of " + what, 16));
  }
  return elements;
}

RecordedCall parseCall(std::string_view line, std::int64_t earliest) {
  LineScanner scan(line);
  RecordedCall call;
  call.micros = scan.number<std::int64_t>("a time in microseconds");
  if (call.micros < earliest) {
    throw LineError{"expected a time of at least " + std::to_string(earliest) +
                    " (times never go back), found " + std::to_string(call.micros)};
  }
  const std::string_view function = scan.word();
  if (function == "init") {
    call.function = SdkFunction::Init;
  } else if (function == "protocol") {
    call.function = SdkFunction::InitProtocol;
    call.number = scan.number<std::uint16_t>("the protocol time-out (0 to 65535)");
  } else if (function == "discover") {
    call.function = SdkFunction::Discover;
    call.number = scan.number<std::uint16_t>("the start address (0 to 65535)");
    call.text = scan.text("the product name in quotes");
  } else if (function == "command") {
    call.function = SdkFunction::Command;
    call.unit = scan.number<std::uint16_t>("the unit number (0 to 65535)");
    call.elements = hexRun(scan, "the command");
    if (call.elements.empty()) expected("the command's hex elements", scan.peek());
  } else if (function == "errortext") {
    call.function = SdkFunction::ErrorText;
    call.number = scan.number<std::int16_t>("the error code (-32768 to 32767)");
  } else {
    expected("a function (init, protocol, discover, command or errortext)", function);
  }
  scan.expectWord("->", "\"->\" before the results");
  call.result = scan.number<std::int16_t>("the result code (-32768 to 32767)");
  switch (call.function) {
    case SdkFunction::Init:
    case SdkFunction::InitProtocol: break;
    case SdkFunction::Discover:
      call.count = scan.number<std::uint16_t>("the count of units found (0 to 65535)");
      break;
    case SdkFunction::Command:
      call.count = scan.number<std::uint16_t>("the response length (0 to 65535)");
      call.response = hexRun(scan, "the response");
      break;
    case SdkFunction::ErrorText: call.answer = scan.text("the error text in quotes"); break;
  }
  scan.expectEnd();
  return call;
}

MonitorIdentity parseMonitor(LineScanner& scan) {
  MonitorIdentity monitor;
  monitor.unit = scan.number<std::uint16_t>("the monitor's unit number (0 to 65535)");
  monitor.model = scan.text("the monitor's model in quotes");
  if (scan.peek() == "-") {
    scan.word();
  } else {
    monitor.serial = scan.text("the monitor's serial number in quotes, or -");
  }
  scan.expectEnd();
  return monitor;
}

void parseFirstLine(std::string_view line) {
  LineScanner scan(line);
  const std::string wanted = std::string(kMagic) + " " + std::to_string(kFormatVersion);
  if (scan.word() != kMagic) {
    throw LineError{"expected \"" + wanted + "\": this is not a Kelvane recording"};
  }
  const std::string_view version = scan.peek();
  const int found = scan.number<int>("the format version after " + std::string(kMagic));
  if (found != kFormatVersion) {
    throw LineError{"the recording format version " + std::string(version) +
                    " is not known; expected version " + std::to_string(kFormatVersion)};
  }
  scan.expectEnd();
}

// Header lines: each key at most once; program, backend and started are required.
struct HeaderState {
  bool program = false, backend = false, scenario = false, started = false;
};

void parseHeaderLine(std::string_view line, HeaderState* seen, RecordingHeader* header) {
  LineScanner scan(line);
  const std::string_view key = scan.word();
  const auto once = [&](bool* flag) {
    if (*flag)
      throw LineError{"expected each header line once, found a second \"" + std::string(key) +
                      "\""};
    *flag = true;
  };
  if (key == "program") {
    once(&seen->program);
    header->program = scan.restAsText("the program's name and version");
  } else if (key == "backend") {
    once(&seen->backend);
    header->backend = scan.restAsText("the backend's name");
  } else if (key == "scenario") {
    once(&seen->scenario);
    header->scenario = scan.restAsText("the scenario");
  } else if (key == "monitor") {
    header->monitors.push_back(parseMonitor(scan));
  } else if (key == "started") {
    once(&seen->started);
    header->started = scan.restAsText("the start time");
  } else {
    expected("a header line (program, backend, scenario, monitor or started) or a call", key);
  }
}

std::string missingHeader(const HeaderState& seen) {
  if (!seen.program) return "program";
  if (!seen.backend) return "backend";
  if (!seen.started) return "started";
  return {};
}

}  // namespace

bool parseRecording(std::string_view text, Recording* out, std::string* error) {
  Recording recording;
  HeaderState seen;
  bool inBody = false;
  std::size_t lineNumber = 0;
  std::vector<std::pair<std::size_t, std::size_t>> discoverLines;  // line number, call index
  try {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      ++lineNumber;
      if ((end == std::string_view::npos ? text.size() : end) - start > kMaxLineBytes) {
        throw LineError{"the line is longer than " + std::to_string(kMaxLineBytes) +
                        " bytes, the most a recording's line may hold"};
      }
      if (end == std::string_view::npos) {
        recording.truncationNote = "line " + std::to_string(lineNumber) +
                                   " has no line end (the recording was cut off there) and "
                                   "is left out";
        break;
      }
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (lineNumber == 1) {
        parseFirstLine(line);
        continue;
      }
      if (line.find_first_not_of(' ') == std::string_view::npos || line.front() == '#') {
        continue;
      }
      const bool isCall = line.front() >= '0' && line.front() <= '9';
      if (isCall && !inBody) {
        const std::string missing = missingHeader(seen);
        if (!missing.empty()) {
          throw LineError{"expected the header line \"" + missing + "\" before the first call"};
        }
        inBody = true;
      }
      if (inBody) {
        const std::int64_t earliest = recording.calls.empty() ? 0 : recording.calls.back().micros;
        recording.calls.push_back(parseCall(line, earliest));
        if (recording.calls.back().function == SdkFunction::Discover) {
          discoverLines.push_back({lineNumber, recording.calls.size() - 1});
        }
      } else {
        parseHeaderLine(line, &seen, &recording.header);
      }
    }
    if (lineNumber == 0 || (lineNumber == 1 && !recording.truncationNote.empty())) {
      lineNumber = 1;
      throw LineError{"expected \"" + std::string(kMagic) + " " + std::to_string(kFormatVersion) +
                      "\", found an empty file"};
    }
    if (!inBody && !missingHeader(seen).empty()) {
      ++lineNumber;
      throw LineError{"expected the header line \"" + missingHeader(seen) +
                      "\", found the end of the file"};
    }
    // A discover answer may find no more units than the recording knows (its header's
    // monitors and the units it sends commands to): a crafted count of 65535 would have the
    // replay set up that many monitors on every pass, each failing.
    std::set<std::uint16_t> known;
    for (const MonitorIdentity& monitor : recording.header.monitors) {
      known.insert(static_cast<std::uint16_t>(monitor.unit));
    }
    for (const RecordedCall& call : recording.calls) {
      if (call.function == SdkFunction::Command) known.insert(call.unit);
    }
    const std::size_t most = std::max<std::size_t>(known.size(), 1);
    for (const auto& [discoverLine, index] : discoverLines) {
      if (recording.calls[index].count > most) {
        lineNumber = discoverLine;
        throw LineError{"the discover answer finds " +
                        std::to_string(recording.calls[index].count) +
                        " units, but the recording knows " + std::to_string(known.size()) +
                        " (its header's monitors and the units it sends commands to)"};
      }
    }
  } catch (const LineError& failure) {
    *error = "line " + std::to_string(lineNumber) + ": " + failure.what;
    return false;
  }
  *out = std::move(recording);
  return true;
}

bool loadRecording(const std::string& path, Recording* out, std::string* error) {
  // Looked at before it is opened: opening a pipe would wait for a writer, and a device
  // such as /dev/zero never ends.
  std::error_code failure;
  const std::filesystem::file_status status = std::filesystem::status(path, failure);
  if (failure) {
    *error = path + ": " + failure.message();
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    *error = path + ": is a folder, not a recording";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = path + ": is not a regular file (a device, a pipe or a socket), so not a recording";
    return false;
  }
  const std::string tooLarge = path + ": is larger than " + std::to_string(kMaxRecordingBytes) +
                               " bytes, the most a recording may hold";
  const std::uintmax_t size = std::filesystem::file_size(path, failure);
  if (!failure && size > kMaxRecordingBytes) {
    *error = tooLarge;
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Read in pieces up to the bound, as the file may have grown since it was looked at.
  std::string contents;
  std::vector<char> piece(64 * 1024);
  while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file.gcount() > 0) {
    contents.append(piece.data(), static_cast<std::size_t>(file.gcount()));
    if (contents.size() > kMaxRecordingBytes) {
      *error = tooLarge;
      return false;
    }
  }
  if (file.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  if (!parseRecording(contents, out, error)) {
    *error = path + ", " + *error;
    return false;
  }
  return true;
}

}  // namespace kelvane::record
