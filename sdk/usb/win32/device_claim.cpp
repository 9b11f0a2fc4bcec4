// Windows: the path probed for shared read and write access (refused while another program
// holds the monitor), and a named mutex per path that keeps a second Kelvane program of the
// session off.
#include <windows.h>

#include <cstdio>
#include <string>

#include "sdk/usb/hidapi_transport.h"

namespace kelvane::usb {
namespace {

class NamedClaim : public DeviceClaim {
 public:
  explicit NamedClaim(HANDLE mutex) : mutex_(mutex) {}
  ~NamedClaim() override { CloseHandle(mutex_); }

 private:
  HANDLE mutex_;
};

std::string codeText(const char* what, DWORD code) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: (0x%08lX)", what, static_cast<unsigned long>(code));
  return text;
}

}  // namespace

std::unique_ptr<DeviceClaim> claimDevice(const std::string& path, HidOpenError* error) {
  const HANDLE probe =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    switch (code) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: error->failure = HidOpenFailure::InUse; break;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_DEVICE_NOT_CONNECTED: error->failure = HidOpenFailure::NotFound; break;
      default: error->failure = HidOpenFailure::Other; break;
    }
    error->text = codeText("CreateFile", code);
    return nullptr;
  }
  CloseHandle(probe);

  // A mutex name may not hold a backslash; the rest of the path names the device.
  std::string name = "Local\\Kelvane.monitor.";
  for (char c : path) name += c == '\\' ? '/' : c;
  if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (!mutex) {
    error->failure = HidOpenFailure::Other;
    error->text = codeText("CreateMutex", GetLastError());
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    error->failure = HidOpenFailure::InUse;
    error->text = "another Kelvane program holds it";
    return nullptr;
  }
  return std::make_unique<NamedClaim>(mutex);
}

}  // namespace kelvane::usb
