// The program's name and version as every shell shows them (About box, banner, --version).
// The version is the project's (CMakeLists.txt), through the generated kelvane_version.h.
#pragma once

#include "kelvane_version.h"

namespace kelvane {

// Fixed texts: pages receive the version in "Started" and match these as they stand.
inline constexpr const char* kProgramName = "Kelvane";
inline constexpr const char* kProgramVersion = KELVANE_VERSION;
inline constexpr const char* kAboutVersionLine = KELVANE_ABOUT_VERSION_LINE;
inline constexpr const char* kAboutNoticeLine =
    "Serves rowing-ergometer data to web pages over WebSocket.";

}  // namespace kelvane
