// Linux: what an errno from opening a hidraw node says about the monitor, shared by the open
// itself and the lock taken on the node.
#pragma once

#include "sdk/usb/hidapi_transport.h"

namespace kelvane::usb {

HidOpenFailure openFailureOfErrno(int error);

}  // namespace kelvane::usb
