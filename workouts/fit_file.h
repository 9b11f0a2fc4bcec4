// FIT, the binary activity file that watches and training sites take: our own small encoder
// of the parts an indoor rowing activity needs (the file header and its CRC, definition and
// data messages, developer fields, the closing CRC), and the activity built from a workout.
// docs/workout-log.md lists the messages and the developer fields.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workouts/workout.h"

namespace kelvane::workouts {

// The FIT CRC-16 of bytes, continuing from crc.
std::uint16_t fitCrc(const std::uint8_t* bytes, std::size_t size, std::uint16_t crc = 0);

// The base types this encoder writes.
enum class FitType : std::uint8_t {
  Enum = 0x00,
  UInt8 = 0x02,
  UInt16 = 0x84,
  UInt32 = 0x86,
  String = 0x07,
  UInt32z = 0x8C,
  Byte = 0x0D,
};

// One field of a message: its number in the message (or the developer field's number), its
// base type and its value's bytes (little-endian).
struct FitField {
  std::uint8_t number = 0;
  FitType type = FitType::UInt8;
  std::vector<std::uint8_t> bytes;
};

FitField fitEnum(std::uint8_t number, std::uint8_t value);
FitField fitU8(std::uint8_t number, std::uint8_t value);
FitField fitU16(std::uint8_t number, std::uint16_t value);
FitField fitU32(std::uint8_t number, std::uint32_t value);
FitField fitU32z(std::uint8_t number, std::uint32_t value);
// A string field of size bytes, NUL-padded (size counts the final NUL).
FitField fitString(std::uint8_t number, const std::string& text, std::size_t size);
FitField fitBytes(std::uint8_t number, const std::vector<std::uint8_t>& bytes);

struct FitMessage {
  std::uint16_t global = 0;
  std::vector<FitField> fields;
  std::vector<FitField> developerFields;  // all of developer data index 0
};

// Writes messages, each after the definition its local type needs (given again only when
// the layout of that local type changes), then the header and both CRCs.
class FitEncoder {
 public:
  void write(std::uint8_t localType, const FitMessage& message);
  // The whole file: header, messages, CRC.
  std::string finish() const;

 private:
  std::vector<std::uint8_t> records_;
  std::vector<std::vector<std::uint8_t>> layouts_ = std::vector<std::vector<std::uint8_t>>(16);
};

// Seconds since the FIT epoch (1989-12-31 00:00:00 UTC) of time.
std::uint32_t fitTime(const TimePoint& time);

// The workout as a FIT activity file.
std::string fitFileOf(const Workout& workout);

}  // namespace kelvane::workouts
