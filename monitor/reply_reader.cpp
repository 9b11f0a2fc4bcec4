#include "monitor/reply_reader.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

int replyStartIndex(const ReplyBuffer& reply) {
  return elementByte(reply[0]) == kPmWrapper ? 2 : 0;
}

ReplyReader::ReplyReader(const ReplyBuffer& reply)
    : reply_(reply), index_(static_cast<std::uint16_t>(replyStartIndex(reply))) {}

std::optional<ReplyField> ReplyReader::next(std::uint8_t code, int valueBytes) {
  // A device may send a garbled reply: the code and the count must be inside the buffer, and
  // so must every byte the count announces and every byte the value will read.
  if (index_ + 1 >= kReplyElements || elementByte(reply_[index_]) != code) return std::nullopt;
  const std::uint8_t count = elementByte(reply_[index_ + 1]);
  const int firstData = index_ + 2;
  if (firstData + std::max<int>(count, valueBytes) > kReplyElements) return std::nullopt;
  index_ = static_cast<std::uint16_t>(firstData + count);
  return ReplyField(reply_, firstData, count);
}

namespace {
std::uint32_t rawPmWork(const ReplyField& f) {
  return static_cast<std::uint32_t>(f.byte(0)) | static_cast<std::uint32_t>(f.byte(1)) << 8 |
         static_cast<std::uint32_t>(f.byte(2)) << 16 | static_cast<std::uint32_t>(f.byte(3)) << 24;
}
}  // namespace

double pmWorkTime(const ReplyField& field) {
  const auto wholeSeconds = static_cast<std::uint16_t>(rawPmWork(field) / 100);
  return wholeSeconds + field.byte(4) / 100.0;
}

double pmWorkDistance(const ReplyField& field) {
  const auto wholeMetres = static_cast<std::uint16_t>(rawPmWork(field) / 10);
  return wholeMetres + field.byte(4) / 10.0;
}

std::uint16_t standardWorkTime(const ReplyField& field) {
  auto minutes = static_cast<std::uint16_t>(field.byte(0) * 60 + field.byte(1));
  return static_cast<std::uint16_t>(minutes * 60 + field.byte(2));
}

std::uint16_t quantity16(const ReplyField& field) {
  return static_cast<std::uint16_t>(field.byte(0) | field.byte(1) << 8);
}

std::uint8_t quantity8(const ReplyField& field) {
  return field.byte(0);
}

std::uint16_t truncatedToUint16(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod keeps the conversion defined for values far outside 16 bits.
  double low = std::fmod(std::trunc(value), 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<std::uint16_t>(low);
}

std::uint16_t roundedToUint16(double value) {
  return truncatedToUint16(std::round(value));
}

}  // namespace kelvane
