// A backend layered over another: every call is passed on to the backend below, and a layer
// overrides only the calls it watches or changes (counting discoveries, failing a call,
// running a hook first). The backend below is not owned and must outlive the layer.
//
// A layer takes concurrent commands only when it says so, since its own state must then be
// safe for several threads: one that is forwards takesConcurrentCommands to the backend below.
#pragma once

#include <cstdint>

#include "sdk/sdk_backend.h"

namespace kelvane {

class ForwardingBackend : public SdkBackend {
 public:
  explicit ForwardingBackend(SdkBackend& below) : below_(below) {}

  std::int16_t ddiInit() override { return below_.ddiInit(); }
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override {
    return below_.csafeInitProtocol(timeoutMs);
  }
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override {
    return below_.discoverPm3s(productName, startAddress, unitCount);
  }
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override {
    return below_.csafeCommand(unit, commandLength, commandData, responseLength, responseData);
  }
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override {
    return below_.errorText(code, text, textLength);
  }

 protected:
  SdkBackend& below() const { return below_; }

 private:
  SdkBackend& below_;
};

}  // namespace kelvane
