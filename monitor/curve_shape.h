// The shape of a force curve: where a drive peaks, and the average shape of many drives.
// Pure functions and a plain accumulator; used on one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane {

// Where the curve's highest point lies, as a share of the curve from its first point (0) to
// its last (1); the first of equal highest points counts. Below 0 when count is 0.
double peakPosition(const std::uint16_t* points, std::size_t count);

// The average shape of the drives added: each curve is resampled (linearly) to kPoints
// points from its first to its last, and the resampled curves are averaged point by point,
// so drives of different lengths line up at their start, their end and their middle.
class AverageCurve {
 public:
  static constexpr std::size_t kPoints = 50;

  // A curve of fewer than two points has no shape and is not counted.
  void add(const std::uint16_t* points, std::size_t count);
  void clear();

  std::size_t curves() const { return curves_; }
  // The average force at point i (0 .. kPoints-1), in the curve's units; 0 when empty.
  double at(std::size_t i) const;

 private:
  std::array<double, kPoints> sums_{};
  std::size_t curves_ = 0;
};

}  // namespace kelvane
