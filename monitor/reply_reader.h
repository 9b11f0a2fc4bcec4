// Reading the reply of one CSAFE exchange: the answers to the commands, in the order they were
// sent, and the formats of the values inside them.
//
// A reader borrows a monitor's response buffer for one reading and never touches an element
// outside its 64: an answer whose data would run past the end counts as absent. Used on the
// data thread only, like the monitor that owns the buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "sdk/csafe_protocol.h"

namespace kelvane {

constexpr int kReplyElements = 64;
using ReplyBuffer = std::uint32_t[kReplyElements];

// The wrapper around PM-specific commands and answers: 0x1A, a byte count, the PM bytes.
using csafe::kPmWrapper;

// Data bytes each value format reads (d0 first, little-endian).
constexpr int kPmWorkBytes = 5;        // PM work time and PM work distance
constexpr int kStandardTimeBytes = 3;  // hours, minutes, seconds
constexpr int kQuantity16Bytes = 2;    // further bytes (units) are ignored
constexpr int kQuantity8Bytes = 1;

// Each element carries one CSAFE byte.
inline std::uint8_t elementByte(std::uint32_t element) {
  return static_cast<std::uint8_t>(element & 0xFFu);
}

// Where the first answer starts: past the wrapper code and its count when the reply is wrapped.
int replyStartIndex(const ReplyBuffer& reply);

// One command's answer: its data byte count and its data bytes.
class ReplyField {
 public:
  ReplyField(const ReplyBuffer& reply, int firstDataIndex, std::uint8_t count)
      : reply_(&reply), first_(firstDataIndex), count_(count) {}

  std::uint8_t count() const { return count_; }
  // d_i. The reader that made this field checked that d_0 .. d_{valueBytes-1} lie inside.
  std::uint8_t byte(int i) const { return elementByte((*reply_)[first_ + i]); }

 private:
  const ReplyBuffer* reply_;
  int first_;
  std::uint8_t count_;
};

class ReplyReader {
 public:
  explicit ReplyReader(const ReplyBuffer& reply);

  // The answer to the next command sent, whose code is code and whose value reads valueBytes
  // data bytes (0 when the caller reads none). Present when the element at the index is code
  // and both its counted data and the value's bytes lie inside the buffer; the index then
  // moves past the counted data. Otherwise the command counts as absent and the index stays.
  std::optional<ReplyField> next(std::uint8_t code, int valueBytes);

  std::uint16_t index() const { return index_; }

 private:
  const ReplyBuffer& reply_;
  std::uint16_t index_;
};

// Value formats. A whole part kept in 16 bits wraps modulo 65536 before a fraction is added.
double pmWorkTime(const ReplyField& field);               // seconds, hundredths in d4
double pmWorkDistance(const ReplyField& field);           // metres, tenths in d4
std::uint16_t standardWorkTime(const ReplyField& field);  // seconds, 16-bit arithmetic
std::uint16_t quantity16(const ReplyField& field);
std::uint8_t quantity8(const ReplyField& field);

// Conversions into 16-bit integer fields: rounding to nearest with halves away from zero, or
// truncation toward zero; both keep the low 16 bits of the integer.
std::uint16_t roundedToUint16(double value);
std::uint16_t truncatedToUint16(double value);

}  // namespace kelvane
