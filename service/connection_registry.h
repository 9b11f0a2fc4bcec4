// ConnectionRegistry: the client service's pages. One DataConnection per open connection
// (`connections`, which owns the records), and the same records as flat lists: every record
// (`pages`) and the records of each device number (`pagesOfDevice`), which a pass and each
// report walk instead of the tree.
//
// Threads: the server thread is the only one that adds or removes records (on open and close,
// under stateLock exclusive); the data thread reads the registry, and changes a record's
// state and error bookkeeping, under stateLock shared during its pass. The lists are rebuilt
// by the monitor table's update (DataLoop::updateMonitorTable), from either thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "service/connection_handle.h"
#include "service/data_connection.h"
#include "service/state_lock.h"

namespace kelvane {

class ConnectionRegistry {
 public:
  // Keyed by the library's (weak) connection handle. Handles compare by the connection they
  // refer to, also after it is gone.
  using ConnectionMap =
      std::map<ConnectionHandle, Velmor::DataConnection, std::owner_less<ConnectionHandle>>;

  ConnectionRegistry() = default;
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // --- Server thread, stateLock exclusive ---

  struct Added {
    Velmor::DataConnection* record = nullptr;  // nullptr: connection was registered already
    // The record went onto the lists of device 0 and that device's count (the monitor table
    // of tableSize monitors was in step): only its monitor's client count is left to raise.
    // Otherwise the table is to be updated (DataLoop::updateMonitorTable).
    bool listedOnDeviceZero = false;
  };
  // Registers connection AwaitingStart on device 0, for handler, holding the connection
  // strongly while it is open. The flat lists grow by the new record (walking the tree again
  // for every open of a thousand pages opening at once would cost the server thread more than
  // the handshakes); they are marked stale when that cannot be done.
  Added add(const ConnectionHandle& connection, Velmor::WebSocketHandler* handler,
            std::size_t tableSize) REQUIRES(stateLock);
  // Forgets the record of connection; false when there is none.
  bool remove(const ConnectionHandle& connection) REQUIRES(stateLock);
  // Lets go of every record's strong reference (the endpoint that owns the connections is
  // going); the records keep their weak handles.
  void releaseConnections() REQUIRES(stateLock);

  // --- Server thread, without the lock: it is the registry's only writer, so its reads
  // need none (a rule the analysis does not know) ---

  bool registeredOnServerThread(const ConnectionHandle& connection) const NO_THREAD_SAFETY_ANALYSIS;
  // The handles of every registered connection.
  std::vector<ConnectionHandle> openConnections() const NO_THREAD_SAFETY_ANALYSIS;

  // --- Either thread, stateLock held (shared or exclusive) ---

  // The record of connection, or nullptr.
  Velmor::DataConnection* find(const ConnectionHandle& connection) REQUIRES_SHARED(stateLock);
  // The record of connection; std::out_of_range when there is none.
  Velmor::DataConnection& record(const ConnectionHandle& connection) REQUIRES_SHARED(stateLock);
  std::size_t size() const REQUIRES_SHARED(stateLock) { return connections.size(); }
  // Every record with its handle, in registry order.
  const ConnectionMap& records() const REQUIRES_SHARED(stateLock) { return connections; }
  // call(record) for every record, in registry order; a record's state and error bookkeeping
  // may change in it (the data thread's errors to every client).
  template <typename Call>
  void forEachRecord(Call call) REQUIRES_SHARED(stateLock) {
    for (auto& entry : connections) call(entry.second);
  }
  // Every record, in the order the pages opened (in registry order once rebuilt).
  const std::vector<Velmor::DataConnection*>& pageList() const REQUIRES_SHARED(stateLock) {
    return pages;
  }
  // The records on device number unit, in the order of pageList().
  const std::vector<Velmor::DataConnection*>& pagesOf(std::size_t unit) const
      REQUIRES_SHARED(stateLock) {
    return unit < pagesOfDevice.size() ? pagesOfDevice[unit] : kNoPages;
  }

  // --- The monitor table's update (stateLock exclusive from the server thread, shared from
  // the data thread, which is then the only one changing the lists) ---

  // The flat list is stale or out of step with the registry.
  bool listsStale() const REQUIRES_SHARED(stateLock) {
    return pagesStale || pages.size() != connections.size();
  }
  // pageList() rebuilt from the registry when it is stale; the highest device number a record
  // has (-1: none).
  int refreshPages() REQUIRES_SHARED(stateLock);
  // pagesOf rebuilt for device numbers below devices, and the count of each device's records
  // that are not Closed.
  const std::vector<std::int32_t>& listByDevice(std::size_t devices) REQUIRES_SHARED(stateLock);

 private:
  static const std::vector<Velmor::DataConnection*> kNoPages;

  // Cleared by refreshPages, which runs shared from the data thread too: that thread is then
  // the only one changing the lists, a rule the analysis does not know.
  void markPagesFresh() NO_THREAD_SAFETY_ANALYSIS { pagesStale = false; }

  ConnectionMap connections GUARDED_BY(stateLock);  // added and removed by the server thread
  std::vector<Velmor::DataConnection*> pages GUARDED_BY(stateLock);
  std::vector<std::vector<Velmor::DataConnection*>> pagesOfDevice GUARDED_BY(stateLock);
  bool pagesStale GUARDED_BY(stateLock) = false;  // pages must be rebuilt from the registry
  // listByDevice's count per device, kept for its room.
  std::vector<std::int32_t> pageCounts GUARDED_BY(stateLock);
};

}  // namespace kelvane
