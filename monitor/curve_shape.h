// The shape of a force curve: where a drive peaks. A pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// Where the curve's highest point lies, as a share of the curve from its first point (0) to
// its last (1); the first of equal highest points counts. Below 0 when count is 0.
double peakPosition(const std::uint16_t* points, std::size_t count);

}  // namespace kelvane
