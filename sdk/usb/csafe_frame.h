// CSAFE framing for the USB backend: a standard frame built from command bytes, placed in the
// smallest HID output report that holds it, and a reply frame read back out of input report
// bytes. Pure functions over caller-owned buffers (no allocation); any thread.
//
// A standard frame is F1, the contents, a checksum (XOR of the contents) and F2; any byte
// F0..F3 between the flags, the checksum included, travels as F3 followed by its offset
// from F0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/csafe_protocol.h"

namespace kelvane::usb {

// The monitors' HID output reports, smallest first: report id and payload bytes. On the
// wire each payload is preceded by its id.
struct ReportKind {
  std::uint8_t id;
  std::size_t payloadBytes;
};
constexpr ReportKind kOutputReports[] = {{1, 20}, {2, 120}};
// The largest input report a monitor sends: report 4 is 62 bytes, 500 on some firmware;
// one more for the report id.
constexpr std::size_t kMaxInputReportBytes = 501;

struct FrameBytes {
  std::uint8_t bytes[csafe::kMaxFrameBytes];
  std::size_t length = 0;
};

struct OutputReport {
  std::uint8_t bytes[1 + 120];  // the report id, then the payload
  std::size_t length = 0;
};

// Contents of a reply frame, unstuffed, without flags and checksum: the status byte first.
struct FrameContents {
  std::uint8_t bytes[kMaxInputReportBytes];
  std::size_t length = 0;
};

// Builds the standard frame around contents[0..length). false when length is 0 or the
// frame, stuffing included, would be longer than csafe::kMaxFrameBytes.
bool buildFrame(const std::uint8_t* contents, std::size_t length, FrameBytes* frame);

// Puts frame into the smallest output report that holds it, zero-padded, its id first.
// false when no report holds it.
bool buildReport(const FrameBytes& frame, OutputReport* report);

// Why bytes read from a monitor hold no reply frame.
enum class FrameError {
  None,
  NoStartFlag,     // no F1 at all (padding only, or garbage)
  NoStopFlag,      // F1 but the bytes end before an F2: incomplete so far
  StrayStartFlag,  // an unstuffed F0 or F1 between the flags
  BadStuffing,     // F3 not followed by 00..03
  Truncated,       // too short to hold a status byte and a checksum
  BadChecksum,
  TooLong,  // more bytes between the flags than FrameContents holds
};

// A short text for error, for the log ("bad checksum").
const char* frameErrorText(FrameError error);

// Reads the first reply frame out of data[0..length): whatever precedes the first F1 (the
// report id) and whatever follows its F2 (the padding) is ignored. On None, *contents holds
// the frame's contents and *frameEnd (when given) the index just past its F2.
FrameError readFrame(const std::uint8_t* data, std::size_t length, FrameContents* contents,
                     std::size_t* frameEnd = nullptr);

}  // namespace kelvane::usb
