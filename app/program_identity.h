// The program's name and version as every shell shows them (About box, banner, --version).
#pragma once

namespace kelvane {

// Fixed texts: pages receive the version in "Started" and match these as they stand.
inline constexpr const char* kProgramName = "Kelvane";
inline constexpr const char* kProgramVersion = "0.5";
inline constexpr const char* kAboutVersionLine = "Kelvane version 0.5";
inline constexpr const char* kAboutNoticeLine =
    "Serves rowing-ergometer data to web pages over WebSocket.";

}  // namespace kelvane
