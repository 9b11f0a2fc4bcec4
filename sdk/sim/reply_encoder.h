// Reads a CSAFE command frame and writes the reply a performance monitor would give: for
// each command it knows, in the order sent, its code, its data byte count and its data; a
// group sent inside the PM wrapper (0x1A) is answered inside 0x1A with the group's byte
// count. A command it does not know is left out, as a monitor that ignores it.
// Pure functions over the caller's objects; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/sim/unit_readings.h"

namespace kelvane::sim {

// Where the force-plot command takes its points from.
class ForcePointSource {
 public:
  virtual ~ForcePointSource() = default;
  // Takes up to max waiting points into out; returns how many.
  virtual std::size_t takeForcePoints(std::uint16_t* out, std::size_t max) = 0;
};

// A reply being built, with which elements are command codes (garbling leaves those).
struct Reply {
  static constexpr std::size_t kCapacity = 512;
  std::uint32_t elements[kCapacity];
  bool isCode[kCapacity];
  std::size_t length = 0;
  bool overflowed = false;  // more was written than kCapacity holds

  void push(std::uint32_t element, bool code = false) {
    if (length == kCapacity) {
      overflowed = true;
      return;
    }
    elements[length] = element;
    isCode[length] = code;
    ++length;
  }
};

// Whether frame[0..length) is well formed: non-empty, every element a byte, and every long
// command's byte count within the frame (and within its wrapper).
bool frameIsWellFormed(const std::uint32_t* frame, std::size_t length);

// Whether a well-formed frame holds the command code, standard or inside the wrapper.
bool frameHoldsCommand(const std::uint32_t* frame, std::size_t length, std::uint8_t code);

// Writes the reply to a well-formed frame into *reply (which must start empty).
void encodeReply(const std::uint32_t* frame, std::size_t length, const UnitReadings& readings,
                 ForcePointSource* force, Reply* reply);

}  // namespace kelvane::sim
