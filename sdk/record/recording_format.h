// The recording of a session at the SDK seam: what one file holds (a header, then one line per
// SDK call) and how each line is written. The format is documented in docs/recording.md;
// this file and recording_reader.cpp are its only writer and reader.
//
// A call line reads "<microseconds> <function> <arguments> -> <results>", e.g.
//   1250 command 0 1A 01 BF -> 0 5 1A 03 BF 01 02
// The part between the time and "->" is the call's key: replay answers a call by it.
// Pure functions and plain data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::record {

// The first line of every recording, followed by a space and the format version.
inline constexpr std::string_view kMagic = "kelvane-recording";
inline constexpr int kFormatVersion = 1;

// The most elements a command or response may hold, as in the monitor layer's buffers.
inline constexpr std::size_t kMaxElements = 64;

// One attached monitor as the serving backend knows it.
struct MonitorIdentity {
  int unit = 0;
  std::string model;   // e.g. "PM5"
  std::string serial;  // empty when the backend has none (the simulated ergometer)
};

struct RecordingHeader {
  std::string program;   // program name and version, e.g. "Kelvane 0.5"
  std::string backend;   // which backend served, e.g. "simulated ergometer", "USB"
  std::string scenario;  // the simulated ergometer's scenario text; empty for others
  std::vector<MonitorIdentity> monitors;
  std::string started;  // UTC start time, ISO extended with microseconds and "Z"
};

enum class SdkFunction { Init, InitProtocol, Discover, Command, ErrorText };

// One SDK call: its arguments and what it gave back.
struct RecordedCall {
  std::int64_t micros = 0;  // since the start of the recording
  SdkFunction function = SdkFunction::Init;

  // Arguments. InitProtocol: number (the time-out). Discover: text (the product name) and
  // number (the start address). Command: unit and elements (the command). ErrorText: number
  // (the code asked about).
  std::int32_t number = 0;
  std::uint16_t unit = 0;
  std::string text;
  std::vector<std::uint32_t> elements;

  // Results. Every function: result. Discover: count (units found). Command: count (the
  // response length after the call) and response (the response array after the call, without
  // the zero elements that trail both the reply's length and the rest). ErrorText: answer.
  std::int16_t result = 0;
  std::uint16_t count = 0;
  std::vector<std::uint32_t> response;
  std::string answer;
};

// The arguments of a call as the recording and the replay both take them (no results yet):
// a product name that is null reads as empty; at most kMaxElements command elements.
RecordedCall callOf(SdkFunction function, std::int32_t number = 0);
RecordedCall discoverCallOf(const char* productName, std::uint16_t startAddress);
RecordedCall commandCallOf(std::uint16_t unit, std::uint16_t commandLength,
                           const std::uint32_t* commandData);

// The header lines, each ending in a line feed, from the first line to "started".
std::string headerText(const RecordingHeader& header);

// The call part of a line (function and arguments): equal for calls replay answers alike.
std::string callKey(const RecordedCall& call);

// The whole line of a call, ending in a line feed.
std::string callLine(const RecordedCall& call);

// A text in double quotes, with \\, \", and control or non-ASCII bytes as \xHH, so that it
// stays on one line whatever it holds.
std::string quoted(std::string_view text);

// Elements as two-digit (or wider) upper-case hex numbers, separated by spaces.
std::string hexElements(const std::vector<std::uint32_t>& elements);

}  // namespace kelvane::record
