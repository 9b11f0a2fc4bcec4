// PrivateDbus: a dbus-daemon of the test's own (Debian's dbus-daemon, a config that lets any
// local client own any name and call anything), on a socket in a fresh temporary folder, and
// DBUS_SYSTEM_BUS_ADDRESS pointing at it for the object's life, so code that opens the
// system bus reaches this one. Nothing leaves the machine.
//
// Test thread only; destroying it kills the daemon and restores the variable.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kelvane::test {

class PrivateDbus {
 public:
  PrivateDbus();
  ~PrivateDbus();
  PrivateDbus(const PrivateDbus&) = delete;
  PrivateDbus& operator=(const PrivateDbus&) = delete;

  // Empty when the daemon did not start (the reason is in error()).
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  std::string address_;
  std::string error_;
  pid_t daemon_ = -1;
  std::optional<std::string> previousAddress_;
};

}  // namespace kelvane::test
