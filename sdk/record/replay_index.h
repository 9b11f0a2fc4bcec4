// Which recorded call answers a call during replay. The recording's calls are grouped by key
// (recording_format.h's callKey: function and arguments) into runs: calls of one key that
// follow each other in the file, such as the monitor layer's drain of the force plot, which
// asks the same question until the answer is empty.
//
// The rules, at recording time t:
//  - a call that follows a call of the same key continues the run that one began, once the
//    run's next call is due: the caller waits for it up to runWait (one run is one moment of
//    the monitor, spread only by its own pace);
//  - otherwise it begins the latest unused run that began at or before t (runs the replay
//    came too late for are left out, as a slow reader misses a monitor's samples);
//  - when every run up to t is used, the answer is the next run if it begins within
//    nextRunWait after t (the caller waits for it, as for a slow monitor); else the last
//    answer again (the monitor has nothing new), except to a call that follows its own key
//    (the recorded monitor did not ask again there); a key never answered waits for its
//    first run up to runWait (passes faster than the recorded ones ask it early); else none.
// Nothing is ever answered from after t. Not thread-safe: the replay backend serialises.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/record/recording_format.h"

namespace kelvane::record {

class ReplayIndex {
 public:
  // The longest waits, in recording time (see above).
  struct Waits {
    std::int64_t runWait;
    std::int64_t nextRunWait;
  };

  // calls must outlive the index; their times never go back.
  ReplayIndex(const std::vector<RecordedCall>& calls, Waits waits);

  struct Answer {
    const RecordedCall* call = nullptr;  // nullptr: no answer (see waitUntil)
    // With no call: the recording time to wait for before asking again, or -1 for none.
    std::int64_t waitUntil = -1;
    // With no call: the recording holds nothing more for this key (it ends there).
    bool ended = false;
    // The call is the key's last answer given again: the recorded monitor had nothing new.
    bool repeated = false;
  };

  // With wait false, no answer asks for a wait (the caller has waited once already).
  Answer answer(const std::string& key, std::int64_t t, bool wait = true);
  // Whether the recording holds any call of key.
  bool holds(const std::string& key) const { return keys_.count(key) != 0; }

  // Starts the recording again (looping): every run is unused again; the last answers stay,
  // to be given again until each key's first run comes round.
  void rewind();

 private:
  struct Run {
    std::int64_t start;
    std::vector<const RecordedCall*> calls;
  };
  struct KeyState {
    std::vector<Run> runs;
    std::size_t nextRun = 0;  // runs before it are used or left out
    std::size_t run = 0;      // the run of the latest answer, with its position
    std::size_t position = 0;
    const RecordedCall* last = nullptr;
  };

  const Waits waits_;
  std::unordered_map<std::string, KeyState> keys_;
  const std::string* previousKey_ = nullptr;  // the key of the latest call answered
};

}  // namespace kelvane::record
