#include "sdk/record/replay_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/thread.h"
#include "sdk/csafe_protocol.h"

namespace kelvane::record {
namespace {

// Rounds up, so that a wait of 1 microsecond sleeps 1 ms: rounded down, the sleep could end before
// the answer is due, and lookUp does not wait a second time.
void sleepOnRealClock(std::chrono::microseconds wait) {
  kelvane::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

// The force plot request (0x1A n 0x6B ...) and where its reply holds the plot byte count,
// before the points.
constexpr std::size_t kPlotCountElement = 4;
// The length is checked before command[2] is read; the element between the two compared ones may
// hold anything.
bool isForcePlotRequest(const std::uint32_t* command, std::uint16_t length) {
  return command && length >= 3 && command[0] == 0x1A && command[2] == 0x6B;
}

// The heart rate and stroke statistics read after each stroke, which recordings made before
// Kelvane read them do not hold.
bool isStrokeStatisticsRequest(const std::uint32_t* command, std::uint16_t length) {
  return command && length >= 3 && command[0] == 0x1A && command[2] == csafe::kPmStrokeStats;
}

// Returns nullptr for a code that is not the replay's own, which sends errorText on to the
// recorded texts.
const char* ownErrorText(std::int16_t code) {
  switch (code) {
    case kReplayEnded: return "The recording has ended: the monitor is unplugged";
    case kNoRecordedAnswer: return "The recording holds no answer to this call at this point";
    default: return nullptr;
  }
}

}  // namespace

// The index keeps pointers into the calls, so it is built from the member recording_, not from the
// moved-from parameter. This relies on recording_ being declared before index_.
ReplayBackend::ReplayBackend(Recording recording, ReplayOptions options, Log log)
    : recording_(std::move(recording)),
      options_(options),
      log_(std::move(log)),
      sleeper_(sleepOnRealClock),
      index_(recording_.calls, {options.runWait.count(), options.nextRunWait.count()}) {
  for (const RecordedCall& call : recording_.calls) {
    if (call.function == SdkFunction::ErrorText) {
      // emplace leaves an existing entry alone, so the first text recorded for a code stays.
      errorTexts_.emplace(static_cast<std::int16_t>(call.number), call.answer);
    }
  }
}

void ReplayBackend::setSleeper(Sleeper sleeper) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty sleeper brings back the real sleep, so lookUp has a callable one.
  sleeper_ = sleeper ? std::move(sleeper) : Sleeper(sleepOnRealClock);
}

std::int64_t ReplayBackend::recordingTime(bool* ended) {
  *ended = false;
  const TimePoint now = utcNow();
  if (!anchor_) anchor_ = now;
  // A clock set back holds the replay where it was instead of playing it again.
  latestElapsed_ = std::max(latestElapsed_, (now - *anchor_).total_microseconds());
  if (recording_.calls.empty()) {
    *ended = true;
    return 0;
  }
  const std::int64_t first = recording_.calls.front().micros;
  const std::int64_t span = recording_.calls.back().micros - first;
  const auto position =
      static_cast<std::int64_t>(std::floor(static_cast<double>(latestElapsed_) * options_.speed));
  if (!options_.loop) {
    if (position <= span) return first + position;
    *ended = true;
    if (!endLogged_) {
      endLogged_ = true;
      log_("Replay: the recording has ended; its monitors are unplugged now");
    }
    return first + span;
  }
  const std::int64_t period = span + 1;
  const std::int64_t loops = position / period;
  if (loops != loopsDone_) {
    loopsDone_ = loops;
    index_.rewind();
    log_("Replay: the recording starts again (round " + std::to_string(loops + 1) + ")");
  }
  return first + position % period;
}

const RecordedCall* ReplayBackend::lookUp(const RecordedCall& call, bool* ended, bool* repeated) {
  const std::string key = callKey(call);
  std::int64_t t = recordingTime(ended);
  if (*ended) return nullptr;
  ReplayIndex::Answer answer = index_.answer(key, t);
  *ended = answer.ended;
  if (repeated) *repeated = answer.repeated;
  if (answer.call || answer.waitUntil < 0) return answer.call;
  // The answer was recorded a moment later: wait for it, once.
  const auto wait = static_cast<std::int64_t>(
      std::ceil(static_cast<double>(answer.waitUntil - t) / options_.speed));
  sleeper_(std::chrono::microseconds(std::max<std::int64_t>(wait, 1)));
  t = recordingTime(ended);
  if (*ended) return nullptr;
  answer = index_.answer(key, t, false);
  *ended = answer.ended;
  if (repeated) *repeated = answer.repeated;
  return answer.call;
}

std::int16_t ReplayBackend::ddiInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = callOf(SdkFunction::Init);
  bool ended = false;
  const RecordedCall* recorded = lookUp(call, &ended);
  if (ended) return 0;  // the driver is still there
  return recorded ? recorded->result : kNoRecordedAnswer;
}

std::int16_t ReplayBackend::csafeInitProtocol(std::uint16_t timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = callOf(SdkFunction::InitProtocol, timeoutMs);
  bool ended = false;
  const RecordedCall* recorded = lookUp(call, &ended);
  if (ended) return 0;
  return recorded ? recorded->result : kNoRecordedAnswer;
}

std::int16_t ReplayBackend::discoverPm3s(const char* productName, std::uint16_t startAddress,
                                         std::uint16_t* unitCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = discoverCallOf(productName, startAddress);
  bool ended = false;
  const RecordedCall* recorded = lookUp(call, &ended);
  // Written before the result is chosen, so the caller reads 0 units both after the end and when
  // there is no answer.
  if (unitCount) *unitCount = recorded ? recorded->count : 0;
  if (ended) return 0;  // finds nothing, as with every monitor unplugged
  return recorded ? recorded->result : kNoRecordedAnswer;
}

std::int16_t ReplayBackend::csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                                         const std::uint32_t* commandData,
                                         std::uint16_t* responseLength,
                                         std::uint32_t* responseData) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = commandCallOf(unit, commandLength, commandData);
  bool ended = false;
  bool repeated = false;
  const RecordedCall* recorded = lookUp(call, &ended, &repeated);
  if (!recorded && !ended && isStrokeStatisticsRequest(commandData, commandLength) &&
      !index_.holds(callKey(call))) {
    // An older recording: answered as a monitor without the statistics would, with nothing
    // beyond the status, so its strokes still replay.
    if (responseLength && responseData) {
      std::fill(responseData, responseData + std::min<std::size_t>(*responseLength, kMaxElements),
                0u);
      *responseLength = 0;
    }
    return 0;
  }
  if (!recorded) return ended ? kReplayEnded : kNoRecordedAnswer;
  if (responseLength && responseData) {
    // The caller's array as it was after the recorded call, within the capacity given.
    const std::size_t capacity = std::min<std::size_t>(*responseLength, kMaxElements);
    const std::size_t copied = std::min(capacity, recorded->response.size());
    std::copy_n(recorded->response.begin(), copied, responseData);
    std::fill(responseData + copied, responseData + capacity, 0u);
    *responseLength = recorded->count;
    // The force plot's points are taken from the monitor's buffer as they are read: a monitor
    // with nothing new has no points to give, not the ones it gave last.
    if (repeated && recorded->result == 0 && isForcePlotRequest(commandData, commandLength) &&
        capacity > kPlotCountElement) {
      std::fill(responseData + kPlotCountElement, responseData + capacity, 0u);
    }
  }
  return recorded->result;
}

std::int16_t ReplayBackend::errorText(std::int16_t code, char* text, std::uint16_t textLength) {
  if (!text || textLength == 0) return 0;
  std::string message = "Unknown error";
  // The replay's own codes are tried first and need no lock.
  if (const char* own = ownErrorText(code)) {
    message = own;
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = errorTexts_.find(code);
    if (found != errorTexts_.end()) message = found->second;
  }
  // Cuts a long text to textLength - 1 characters and ends it with a NUL; the zero length refused
  // above would leave no room for that.
  std::snprintf(text, textLength, "%s", message.c_str());
  return 0;
}

}  // namespace kelvane::record
