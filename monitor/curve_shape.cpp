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

}  // namespace kelvane
