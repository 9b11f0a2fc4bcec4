// The rules for a port the user types in ("Attributes..."), shared by every shell.
// Only a whole number from 1 to 65535 is a port; white space around it is allowed.
// Pure rules plus one applying step; called from the shell's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/settings/settings_store.h"

namespace kelvane {

// The dialog's fixed text: users and tests know it as it stands.
inline constexpr const char* kNotValidPortText = "Not a valid port number";
inline constexpr const char* kNotValidPortCaption = "An error occurred";

enum class PortEntryVerdict {
  Unchanged,  // empty (or only white space), or the current port: nothing to do
  Invalid,    // not a port: the shell shows kNotValidPortText, nothing changes
  NewPort,    // a port other than the current one: the server moved there, it is stored
  Refused,    // a new port the server cannot listen on: it serves on as before, nothing stored
};

struct PortEntry {
  PortEntryVerdict verdict;
  std::uint16_t port;  // the entered port when verdict is NewPort, else 0
};

// Judges entry against currentPort (the port as last read or written, which may be a
// stored value above 65535).
PortEntry judgePortEntry(std::string_view entry, std::uint32_t currentPort);

// A port given as a whole number 1..65535 (white space around it allowed), e.g. on a
// command line; nullopt otherwise.
std::optional<std::uint16_t> parsePort(std::string_view text);

// Moves the server to a port, trying it first: empty when the server now listens there,
// else why it cannot (the port in use, ...), the server left where it was.
using MoveServerToPort = std::function<std::string(std::uint16_t port)>;

// Judges entry and, for a new port, moves the server there (movePort); once it moved, makes
// it the currentPort and stores it with writePortSetting, whose report goes to log. A port
// movePort refuses changes nothing and stores nothing: *refusal (when given) says why, and a
// line on log says so. Returns the verdict so the shell can show kNotValidPortText for
// Invalid and the refusal for Refused.
PortEntryVerdict applyPortEntry(std::string_view entry, std::uint32_t& currentPort,
                                SettingsStore& store, const MoveServerToPort& movePort,
                                std::ostream& log = std::cout, std::string* refusal = nullptr);

}  // namespace kelvane
