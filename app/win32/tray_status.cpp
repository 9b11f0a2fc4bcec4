#include "app/win32/tray_status.h"

namespace kelvane::win32 {

namespace {
// The tip field of the shell's icon record holds 128 characters with the terminating zero.
constexpr std::size_t kTipLimit = 127;
}  // namespace

std::string trayTip(std::uint16_t port, const std::string& served, ListenState state) {
  std::string tip =
      "Kelvane\nData server for concept 2 ergometer web sites\nPort " + std::to_string(port);
  switch (state) {
    case ListenState::Serving: tip += ": " + served; break;
    case ListenState::PortInUse: tip += " is in use: nothing served"; break;
    case ListenState::Stopped: tip += ": cannot listen, nothing served"; break;
  }
  if (tip.size() > kTipLimit) tip = tip.substr(0, kTipLimit - 3) + "...";
  return tip;
}

}  // namespace kelvane::win32
