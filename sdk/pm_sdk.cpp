#include "sdk/pm_sdk.h"

#include <atomic>
#include <cstdio>

#include "sdk/sdk_backend.h"

namespace kelvane {
namespace {
// Written at start-up or by a test, read by the data thread.
std::atomic<SdkBackend*> installedBackend{nullptr};
}  // namespace

SdkBackend* installSdkBackend(SdkBackend* backend) {
  return installedBackend.exchange(backend);
}
SdkBackend* installedSdkBackend() {
  return installedBackend.load();
}
bool installedBackendTakesConcurrentCommands() {
  SdkBackend* const backend = installedBackend.load();
  return backend && backend->takesConcurrentCommands();
}
}  // namespace kelvane

using kelvane::installedSdkBackend;
using kelvane::kNoDriverInstalled;

std::int16_t tkcmdsetDDI_init() {
  auto* backend = installedSdkBackend();
  return backend ? backend->ddiInit() : kNoDriverInstalled;
}

std::int16_t tkcmdsetCSAFE_init_protocol(std::uint16_t timeoutMs) {
  auto* backend = installedSdkBackend();
  return backend ? backend->csafeInitProtocol(timeoutMs) : kNoDriverInstalled;
}

std::int16_t tkcmdsetDDI_discover_pm3s(const char* productName, std::uint16_t startAddress,
                                       std::uint16_t* unitCount) {
  auto* backend = installedSdkBackend();
  return backend ? backend->discoverPm3s(productName, startAddress, unitCount) : kNoDriverInstalled;
}

std::int16_t tkcmdsetCSAFE_command(std::uint16_t unit, std::uint16_t commandLength,
                                   std::uint32_t* commandData, std::uint16_t* responseLength,
                                   std::uint32_t* responseData) {
  auto* backend = installedSdkBackend();
  return backend
             ? backend->csafeCommand(unit, commandLength, commandData, responseLength, responseData)
             : kNoDriverInstalled;
}

std::int16_t tkcmdsetUSB_get_error_text(std::int16_t code, char* text, std::uint16_t textLength) {
  auto* backend = installedSdkBackend();
  if (backend && code != kNoDriverInstalled) return backend->errorText(code, text, textLength);
  if (text && textLength > 0) {
    std::snprintf(text, textLength, "%s",
                  code == kNoDriverInstalled ? "No performance monitor driver is installed"
                                             : "Unknown error");
  }
  return 0;
}
