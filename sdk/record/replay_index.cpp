#include "sdk/record/replay_index.h"

#include <algorithm>

namespace kelvane::record {

ReplayIndex::ReplayIndex(const std::vector<RecordedCall>& calls, Waits waits) : waits_(waits) {
  const std::string* previous = nullptr;
  for (const RecordedCall& call : calls) {
    auto entry = keys_.try_emplace(callKey(call)).first;
    std::vector<Run>& runs = entry->second.runs;
    if (previous == &entry->first) {
      runs.back().calls.push_back(&call);
    } else {
      runs.push_back({call.micros, {&call}});
    }
    previous = &entry->first;
  }
}

ReplayIndex::Answer ReplayIndex::answer(const std::string& key, std::int64_t t, bool wait) {
  const auto found = keys_.find(key);
  if (found == keys_.end()) {
    previousKey_ = nullptr;
    return {};
  }
  KeyState& state = found->second;
  const bool follows = previousKey_ == &found->first;
  previousKey_ = &found->first;

  if (follows && state.last && state.position + 1 < state.runs[state.run].calls.size()) {
    const RecordedCall* next = state.runs[state.run].calls[state.position + 1];
    if (next->micros <= t) {
      ++state.position;
      state.last = next;
      return {state.last};
    }
    if (wait && next->micros - t <= waits_.runWait) {
      previousKey_ = &found->first;  // the same call comes again after the wait
      return {nullptr, next->micros};
    }
  }
  // The latest run that began at or before t.
  const auto after =
      std::upper_bound(state.runs.begin(), state.runs.end(), t,
                       [](std::int64_t time, const Run& r) { return time < r.start; });
  const std::size_t latest = static_cast<std::size_t>(after - state.runs.begin());
  if (latest > state.nextRun) {
    state.run = latest - 1;
    state.position = 0;
    state.nextRun = latest;
    state.last = state.runs[state.run].calls.front();
    return {state.last};
  }
  // A question never answered yet waits for its first answer as long as within a run: a
  // replay whose passes come faster than the recorded ones asks it earlier than recorded.
  const std::int64_t nextWait = state.last ? waits_.nextRunWait : waits_.runWait;
  if (wait && state.nextRun < state.runs.size() &&
      state.runs[state.nextRun].start - t <= nextWait) {
    previousKey_ = nullptr;  // the call comes again after the wait
    return {nullptr, state.runs[state.nextRun].start};
  }
  // Asked again where the recorded monitor was not: the same answer again could go on for
  // ever (a drain that never empties, in a recording cut in the middle of one).
  if (follows && state.last) return {nullptr, -1, state.nextRun >= state.runs.size()};
  return {state.last, -1, false, state.last != nullptr};
}

void ReplayIndex::rewind() {
  for (auto& entry : keys_) {
    entry.second.nextRun = 0;
    // Continuing a run across the start again would mix two passes of the recording.
    entry.second.position = entry.second.runs[entry.second.run].calls.size();
  }
  previousKey_ = nullptr;
}

}  // namespace kelvane::record
