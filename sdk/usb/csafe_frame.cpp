#include "sdk/usb/csafe_frame.h"

#include <algorithm>
#include <cstring>

namespace kelvane::usb {
namespace {

using namespace csafe;

constexpr bool needsStuffing(std::uint8_t byte) {
  return byte >= kExtendedFrameStart && byte <= kStuffFlag;
}

// Appends byte, stuffed when it must be; false when the frame is full.
bool put(std::uint8_t byte, FrameBytes* frame) {
  const std::size_t needed = needsStuffing(byte) ? 2 : 1;
  if (frame->length + needed > kMaxFrameBytes) return false;
  if (needed == 2) {
    frame->bytes[frame->length++] = kStuffFlag;
    frame->bytes[frame->length++] = static_cast<std::uint8_t>(byte - kExtendedFrameStart);
  } else {
    frame->bytes[frame->length++] = byte;
  }
  return true;
}

}  // namespace

bool buildFrame(const std::uint8_t* contents, std::size_t length, FrameBytes* frame) {
  frame->length = 0;
  if (length == 0) return false;
  frame->bytes[frame->length++] = kStandardFrameStart;
  std::uint8_t checksum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    checksum = static_cast<std::uint8_t>(checksum ^ contents[i]);
    if (!put(contents[i], frame)) return false;
  }
  // The checksum is stuffed like the contents: a checksum of F2 sent as is would end the
  // frame early.
  if (!put(checksum, frame) || frame->length + 1 > kMaxFrameBytes) return false;
  frame->bytes[frame->length++] = kFrameStop;
  return true;
}

bool buildReport(const FrameBytes& frame, OutputReport* report) {
  for (const ReportKind& kind : kOutputReports) {
    if (frame.length > kind.payloadBytes) continue;
    report->bytes[0] = kind.id;
    std::memcpy(report->bytes + 1, frame.bytes, frame.length);
    std::memset(report->bytes + 1 + frame.length, 0, kind.payloadBytes - frame.length);
    report->length = 1 + kind.payloadBytes;
    return true;
  }
  report->length = 0;
  return false;
}

const char* frameErrorText(FrameError error) {
  switch (error) {
    case FrameError::None: return "ok";
    case FrameError::NoStartFlag: return "no start flag";
    case FrameError::NoStopFlag: return "no stop flag";
    case FrameError::StrayStartFlag: return "start flag inside the frame";
    case FrameError::BadStuffing: return "bad byte stuffing";
    case FrameError::Truncated: return "frame too short";
    case FrameError::BadChecksum: return "bad checksum";
    case FrameError::TooLong: return "frame longer than any reply";
  }
  return "unknown";
}

FrameError readFrame(const std::uint8_t* data, std::size_t length, FrameContents* contents,
                     std::size_t* frameEnd) {
  contents->length = 0;
  const std::uint8_t* begin = std::find(data, data + length, kStandardFrameStart);
  if (begin == data + length) return FrameError::NoStartFlag;
  // Unstuffed bytes between the flags: the contents, then the checksum.
  std::uint8_t* out = contents->bytes;
  const std::size_t capacity = sizeof contents->bytes;
  std::size_t n = 0;
  for (const std::uint8_t* p = begin + 1; p < data + length; ++p) {
    std::uint8_t byte = *p;
    if (byte == kFrameStop) {
      if (n < 2) return FrameError::Truncated;
      std::uint8_t checksum = 0;
      for (std::size_t i = 0; i + 1 < n; ++i)
        checksum = static_cast<std::uint8_t>(checksum ^ out[i]);
      if (checksum != out[n - 1]) return FrameError::BadChecksum;
      contents->length = n - 1;
      if (frameEnd) *frameEnd = static_cast<std::size_t>(p + 1 - data);
      return FrameError::None;
    }
    if (byte == kStandardFrameStart || byte == kExtendedFrameStart) {
      return FrameError::StrayStartFlag;
    }
    if (byte == kStuffFlag) {
      if (p + 1 == data + length) return FrameError::NoStopFlag;
      const std::uint8_t offset = *++p;
      if (offset > kStuffFlag - kExtendedFrameStart) return FrameError::BadStuffing;
      byte = static_cast<std::uint8_t>(kExtendedFrameStart + offset);
    }
    if (n == capacity) return FrameError::TooLong;
    out[n++] = byte;
  }
  return FrameError::NoStopFlag;
}

}  // namespace kelvane::usb
