#include "sdk/sim/sim_error_codes.h"

namespace kelvane::sim {

const char* simErrorText(std::int16_t code) {
  switch (code) {
    case kDriverNotInitialised: return "Simulated driver not initialised";
    case kProtocolNotInitialised: return "Simulated CSAFE protocol not initialised";
    case kUnitNotConnected: return "Simulated performance monitor not connected";
    case kMalformedCommand: return "Malformed CSAFE command frame";
    case kReplyTooLong: return "CSAFE reply longer than the response buffer";
    case kFrameRejected: return "Simulated performance monitor rejected the frame";
    default: return nullptr;
  }
}

}  // namespace kelvane::sim
