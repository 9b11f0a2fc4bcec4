// What a start checks before it empties the log: every number setting within its range, and
// the port it would serve free. A start that will not serve leaves the log as it is, so a
// second Kelvane started on a port the first serves cannot wipe the first one's log. Called
// on the shell's thread, before the log file is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings/settings_store.h"

namespace kelvane {

struct StartCheck {
  // Empty when the start may go on; else the message for the user, naming the setting or
  // the port.
  std::string problem;
  bool portTaken = false;  // the port cannot be listened on (problem says why)

  bool passed() const { return problem.empty(); }
};

// portOption: the port given for this run (--port), else the stored one is checked.
StartCheck checkBeforeStart(SettingsStore& store, const std::optional<std::uint16_t>& portOption);

}  // namespace kelvane
