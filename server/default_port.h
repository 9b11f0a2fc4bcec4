// The port Kelvane serves when none is stored or given (ws://localhost:9002/pm3 in the pages
// and documents). A plain constant: any thread may read it.
#pragma once

#include <cstdint>

namespace kelvane {

inline constexpr std::uint16_t kDefaultPort = 9002;

}  // namespace kelvane
