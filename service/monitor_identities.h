// MonitorIdentities: who each monitor found is (model and serial number) and whether it is
// ready now, for GET /monitors and for the lane names of a race. The data thread reads a
// monitor's identity in the first turn after the monitor became ready (one exchange, in place
// of that turn's poll) and keeps it here; the server thread reads the table.
//
// Reading is off unless enabled (the program enables it; a test that scripts every exchange
// of a monitor leaves it off). Threads: any; one mutex guards the table.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/monitor_identity.h"

namespace kelvane {

class MonitorIdentities {
 public:
  struct Entry {
    MonitorIdentity identity;
    bool present = false;  // initialised and polled
    bool toRead = false;   // the identity is read in the monitor's next turn
  };

  std::atomic<bool> enabled{false};

  // The monitor on deviceNr became ready; unitCount monitors are found in all.
  void ready(int deviceNr, int unitCount);
  // The monitor on deviceNr failed and is initialised again.
  void failed(int deviceNr);
  // Whether the monitor's identity is to be read in this turn.
  bool wantsRead(int deviceNr) const;
  void read(int deviceNr, const MonitorIdentity& identity);
  std::vector<Entry> snapshot() const;
  // {"monitors":[{"deviceNr","model","serial","present"}]}, in device order.
  std::string listingJson() const;

 private:
  mutable std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;
};

}  // namespace kelvane
