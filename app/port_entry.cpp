/*
 * Keeps judging an entry apart from acting on it: judgePortEntry only sorts the text into a
 * verdict, and applyPortEntry changes something on NewPort alone.
 */
#include "app/port_entry.h"

#include "app/settings/port_setting.h"
#include "app/whole_number.h"

namespace kelvane {

std::optional<std::uint16_t> parsePort(std::string_view text) {
  const std::optional<std::uint64_t> value = parseWholeNumber(text, 65535);
  // The bound of 65535 lets 0 through, so it is refused here; it also makes the cast below
  // lossless.
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

PortEntry judgePortEntry(std::string_view entry, std::uint32_t currentPort) {
  if (trimAsciiSpace(entry).empty()) return {PortEntryVerdict::Unchanged, 0};
  const std::optional<std::uint16_t> port = parsePort(entry);
  if (!port) return {PortEntryVerdict::Invalid, 0};
  if (*port == currentPort) return {PortEntryVerdict::Unchanged, 0};
  return {PortEntryVerdict::NewPort, *port};
}

PortEntryVerdict applyPortEntry(std::string_view entry, std::uint32_t& currentPort,
                                SettingsStore& store,
                                const std::function<void(std::uint16_t)>& setPort,
                                std::ostream& log) {
  const PortEntry judged = judgePortEntry(entry, currentPort);
  if (judged.verdict == PortEntryVerdict::NewPort) {
    // The order matters to a running server: it moves first, then the value is kept.
    setPort(judged.port);
    // Reached only when setPort has returned: if it throws, currentPort and the stored port stay
    // as they were.
    currentPort = judged.port;
    writePortSetting(store, currentPort, log);
  }
  return judged.verdict;
}

}  // namespace kelvane
