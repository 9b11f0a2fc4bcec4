#include "service/connection_registry.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "service/endpoint_config.h"

namespace kelvane {

const std::vector<Velmor::DataConnection*> ConnectionRegistry::kNoPages;

ConnectionRegistry::Added ConnectionRegistry::add(const ConnectionHandle& connection,
                                                  Velmor::WebSocketHandler* handler,
                                                  std::size_t tableSize) {
  Added result;
  const auto added =
      connections.emplace(std::piecewise_construct, std::forward_as_tuple(connection),
                          std::forward_as_tuple(connection, handler));
  if (added.second) {
    result.record = &added.first->second;
    result.record->open = connectionFrom(connection);
  }
  // So do the list of device 0 and its count, when the table already has that monitor.
  if (added.second && !pagesStale && pages.size() + 1 == connections.size()) {
    pages.push_back(result.record);
    if (tableSize != 0 && !pagesOfDevice.empty() && pageCounts.size() == tableSize) {
      pagesOfDevice[0].push_back(result.record);
      ++pageCounts[0];
      result.listedOnDeviceZero = true;
    }
  } else {
    pagesStale = true;
  }
  return result;
}

bool ConnectionRegistry::remove(const ConnectionHandle& connection) {
  const auto entry = connections.find(connection);
  if (entry == connections.end()) return false;
  const Velmor::DataConnection* const gone = &entry->second;
  connections.erase(entry);
  const auto listed = std::find(pages.begin(), pages.end(), gone);
  if (!pagesStale && listed != pages.end() && pages.size() == connections.size() + 1) {
    pages.erase(listed);
  } else {
    pagesStale = true;
  }
  return true;
}

void ConnectionRegistry::releaseConnections() {
  for (auto& entry : connections) entry.second.open.reset();
}

bool ConnectionRegistry::registeredOnServerThread(const ConnectionHandle& connection) const {
  return connections.find(connection) != connections.end();
}

std::vector<ConnectionHandle> ConnectionRegistry::openConnections() const {
  std::vector<ConnectionHandle> open;
  open.reserve(connections.size());
  for (const auto& entry : connections) open.push_back(entry.first);
  return open;
}

Velmor::DataConnection* ConnectionRegistry::find(const ConnectionHandle& connection) {
  const auto entry = connections.find(connection);
  return entry == connections.end() ? nullptr : &entry->second;
}

Velmor::DataConnection& ConnectionRegistry::record(const ConnectionHandle& connection) {
  return connections.at(connection);
}

int ConnectionRegistry::refreshPages() {
  // add and remove keep the flat list in step with the registry; the tree is walked again
  // only when they could not (or the registry was changed without them: the size is checked
  // too). Each pass walks the flat list, which is far cheaper for a thousand pages.
  if (listsStale()) {
    pages.clear();
    for (auto& entry : connections) pages.push_back(&entry.second);
    markPagesFresh();
  }
  int highest = -1;
  for (const Velmor::DataConnection* record : pages) highest = std::max(highest, record->deviceNr);
  return highest;
}

const std::vector<std::int32_t>& ConnectionRegistry::listByDevice(std::size_t devices) {
  // Emptied, not freed: their room is kept for the next rebuild.
  if (pagesOfDevice.size() < devices) pagesOfDevice.resize(devices);
  for (auto& list : pagesOfDevice) list.clear();
  pageCounts.assign(devices, 0);
  for (Velmor::DataConnection* record : pages) {
    if (record->deviceNr < 0) continue;
    const std::size_t device = static_cast<std::size_t>(record->deviceNr);
    pagesOfDevice[device].push_back(record);
    if (record->state != ConnectionState::Closed) ++pageCounts[device];
  }
  return pageCounts;
}

}  // namespace kelvane
