#include "monitor/curve_shape.h"

#include <algorithm>

namespace kelvane {

double peakPosition(const std::uint16_t* points, std::size_t count) {
  if (count == 0) return -1;
  if (count == 1) return 0;
  const std::size_t peak =
      static_cast<std::size_t>(std::max_element(points, points + count) - points);
  return static_cast<double>(peak) / static_cast<double>(count - 1);
}

void AverageCurve::add(const std::uint16_t* points, std::size_t count) {
  if (count < 2) return;
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double x = static_cast<double>(i) * static_cast<double>(count - 1) / (kPoints - 1);
    const auto below = std::min(static_cast<std::size_t>(x), count - 2);
    const double share = x - static_cast<double>(below);
    sums_[i] += points[below] * (1.0 - share) + points[below + 1] * share;
  }
  ++curves_;
}

void AverageCurve::clear() {
  sums_.fill(0);
  curves_ = 0;
}

double AverageCurve::at(std::size_t i) const {
  if (curves_ == 0 || i >= kPoints) return 0;
  return sums_[i] / static_cast<double>(curves_);
}

}  // namespace kelvane
