#include "bluetooth/control_point.h"

#include "bluetooth/ftms_protocol.h"

namespace kelvane {
namespace {

// The length of each supported request, its op code included.
std::optional<std::size_t> requestLength(std::uint8_t opCode) {
  switch (opCode) {
    case ftms::kRequestControl:
    case ftms::kReset:
    case ftms::kStartOrResume: return 1;
    case ftms::kStopOrPause: return 2;
    default: return std::nullopt;
  }
}

}  // namespace

BluetoothValue ControlPoint::write(const BluetoothValue& value, const std::string& device) {
  const std::uint8_t opCode = value.at(0);
  auto answer = [&](std::uint8_t result) {
    return BluetoothValue{ftms::kResponseCode, opCode, result};
  };
  const std::optional<std::size_t> length = requestLength(opCode);
  if (!length) return answer(ftms::kOpCodeNotSupported);
  const bool inControl = controller_ && *controller_ == device;
  if (opCode == ftms::kRequestControl) {
    // One client at a time: another's request waits until the first lets go.
    if (controller_ && !inControl) return answer(ftms::kControlNotPermitted);
  } else if (!inControl) {
    return answer(ftms::kControlNotPermitted);
  }
  if (value.size() != *length) return answer(ftms::kInvalidParameter);
  switch (opCode) {
    case ftms::kRequestControl: controller_ = device; break;
    case ftms::kReset: view_.reset(); break;
    case ftms::kStartOrResume: view_.startOrResume(); break;
    case ftms::kStopOrPause:
      if (value[1] != ftms::kStopParameter && value[1] != ftms::kPauseParameter) {
        return answer(ftms::kInvalidParameter);
      }
      view_.stopOrPause(value[1]);
      break;
  }
  return answer(ftms::kSuccess);
}

}  // namespace kelvane
