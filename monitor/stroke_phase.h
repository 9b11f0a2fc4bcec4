// The phase of a rowing stroke as the monitor layer reports it. Plain values; any thread.
#pragma once

#include <string>

namespace kelvane {

enum class StrokePhase { Idle = 0, Catch = 1, Drive = 2, Dwell = 3, Recovery = 4 };

// Pages match these names exactly: they are the wire's phase names.
// "Idle", "Catch", "Drive", "Dwell", "Recovery"; the empty text for any other value.
std::string strokePhaseName(StrokePhase phase);

}  // namespace kelvane
