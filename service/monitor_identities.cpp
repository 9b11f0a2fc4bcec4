#include "service/monitor_identities.h"

#include <json/value.h>

#include "service/wire/json_text.h"

namespace kelvane {

void MonitorIdentities::ready(int deviceNr, int unitCount) {
  if (deviceNr < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t wanted = static_cast<std::size_t>(std::max(unitCount, deviceNr + 1));
  if (entries_.size() < wanted) entries_.resize(wanted);
  Entry& entry = entries_[static_cast<std::size_t>(deviceNr)];
  entry.present = true;
  // Read again: after a failure another monitor may be on this number.
  entry.toRead = enabled.load();
}

void MonitorIdentities::failed(int deviceNr) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (deviceNr < 0 || static_cast<std::size_t>(deviceNr) >= entries_.size()) return;
  entries_[static_cast<std::size_t>(deviceNr)].present = false;
}

bool MonitorIdentities::wantsRead(int deviceNr) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceNr >= 0 && static_cast<std::size_t>(deviceNr) < entries_.size() &&
         entries_[static_cast<std::size_t>(deviceNr)].toRead;
}

void MonitorIdentities::read(int deviceNr, const MonitorIdentity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (deviceNr < 0 || static_cast<std::size_t>(deviceNr) >= entries_.size()) return;
  Entry& entry = entries_[static_cast<std::size_t>(deviceNr)];
  entry.identity = identity;
  entry.toRead = false;
}

std::vector<MonitorIdentities::Entry> MonitorIdentities::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::string MonitorIdentities::listingJson() const {
  Json::Value monitors(Json::arrayValue);
  const std::vector<Entry> entries = snapshot();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Json::Value monitor(Json::objectValue);
    monitor["deviceNr"] = static_cast<Json::Int>(i);
    monitor["model"] = entries[i].identity.model;
    monitor["serial"] = entries[i].identity.serial;
    monitor["present"] = entries[i].present;
    monitors.append(monitor);
  }
  Json::Value root(Json::objectValue);
  root["monitors"] = monitors;
  return writeJsonText(root);
}

}  // namespace kelvane
