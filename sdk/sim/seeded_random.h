// A small seeded pseudo-random generator (SplitMix64) for the simulated ergometer's jitter,
// noise and garbling. Its own arithmetic, not a standard distribution, so that one seed gives
// the same rower on every compiler and platform. Not thread-safe: each owner keeps its own.
#pragma once

#include <cstdint>

namespace kelvane::sim {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [-1, 1).
  double symmetric() { return unit() * 2.0 - 1.0; }
  // Uniform byte value 0..255.
  std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }

 private:
  std::uint64_t state_;
};

}  // namespace kelvane::sim
