// The backend behind the five SDK functions: one object installed for the whole process.
// The application installs one at start-up (the simulated ergometer, the USB monitors or a
// replay, any of them perhaps inside a recorder); a test installs its own. The installer
// keeps ownership; the object must outlive its installation. Install before the data thread
// starts; calls then come from that thread, or, for a backend that takes concurrent commands
// (below), also from the workers on which the data thread runs several monitors' turns at
// once.
#pragma once

#include <cstdint>

// Backends can say that they take concurrent commands (SdkBackend::takesConcurrentCommands).
#define KELVANE_SDK_CONCURRENT_COMMANDS 1

namespace kelvane {

class SdkBackend {
 public:
  SdkBackend() = default;
  SdkBackend(const SdkBackend&) = delete;
  SdkBackend& operator=(const SdkBackend&) = delete;
  virtual ~SdkBackend() = default;

  virtual std::int16_t ddiInit() = 0;
  virtual std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) = 0;
  virtual std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                                    std::uint16_t* unitCount) = 0;
  virtual std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                                    const std::uint32_t* commandData, std::uint16_t* responseLength,
                                    std::uint32_t* responseData) = 0;
  // Writes a NUL-terminated text of at most textLength characters into text.
  virtual std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) = 0;

  // Whether csafeCommand may be called for different units at the same time, alongside
  // discoverPm3s and errorText (one unit's commands still come one after the other). A
  // backend that says false gets every call from one thread at a time.
  virtual bool takesConcurrentCommands() const { return false; }
};

// Installs backend for the process (nullptr uninstalls); returns the previous one.
SdkBackend* installSdkBackend(SdkBackend* backend);
SdkBackend* installedSdkBackend();
// Whether the installed backend takes concurrent commands (false when none is installed).
bool installedBackendTakesConcurrentCommands();

// Installs a backend for the life of a scope (tests), restoring the previous one after.
class ScopedSdkBackend {
 public:
  explicit ScopedSdkBackend(SdkBackend* backend) : previous_(installSdkBackend(backend)) {}
  ScopedSdkBackend(const ScopedSdkBackend&) = delete;
  ScopedSdkBackend& operator=(const ScopedSdkBackend&) = delete;
  ~ScopedSdkBackend() { installSdkBackend(previous_); }

 private:
  SdkBackend* previous_;
};

}  // namespace kelvane
