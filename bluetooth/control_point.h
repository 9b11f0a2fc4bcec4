// The Fitness Machine Control Point (0x2AD9) of the rower: which client holds control, and
// the answer to each write (an indication of 0x80, the request's op code and a result). We
// support request control, reset, start or resume, and stop or pause; every other op code
// is answered "not supported", a supported one before control "control not permitted", and
// one with the wrong parameters "invalid parameter".
//
// Threads: one thread (the Bluetooth loop's) calls it.
#pragma once

#include <cstdint>
#include <string>

#include "bluetooth/rower_data.h"
#include "bluetooth/rower_view.h"

namespace kelvane {

class ControlPoint {
 public:
  explicit ControlPoint(RowerView& view) : view_(view) {}

  // A write of value by the client device (BlueZ's device object path; empty when BlueZ
  // names none). value is not empty. Returns the indication to send; a procedure that
  // succeeds has acted on the view.
  BluetoothValue write(const BluetoothValue& value, const std::string& device);

  // The client lost its link or BlueZ left: nobody holds control.
  void releaseControl() { controller_.reset(); }
  bool controlled() const { return controller_.has_value(); }

 private:
  RowerView& view_;
  std::optional<std::string> controller_;  // the device that holds control
};

}  // namespace kelvane
