// An SDK backend that plays a recording back: each call is answered from the recorded calls
// of the same function and arguments, at the recording's own pace (see replay_index.h for
// which recorded call answers). The replay's clock starts at its first call, at the time of
// the recording's first call, and runs `speed` times as fast as the process clock. When the
// recording ends the monitors answer as unplugged (discovery finds none, commands fail with
// kReplayEnded), unless it loops: then it starts again from its first call. So they do when
// a call finds its recorded calls at their end (a recording cut off).
//
// Time is read from the process clock seam, so a test on a ManualClock moves the replay by
// moving the clock; a wait for an answer a little ahead goes through the sleeper. Every call
// is serialised by one mutex, so any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/clock.h"
#include "sdk/record/recording_reader.h"
#include "sdk/record/replay_index.h"
#include "sdk/sdk_backend.h"

namespace kelvane::record {

// Our own result codes, negative like a driver's, in a block of their own.
// A command after the end of a recording that does not loop: the monitor is unplugged.
constexpr std::int16_t kReplayEnded = -10320;
// A call the recording holds no answer for at this point (never made, or only later).
constexpr std::int16_t kNoRecordedAnswer = -10321;

struct ReplayOptions {
  double speed = 1;   // recording time per process-clock time; above 0
  bool loop = false;  // start again at the end instead of unplugging
  // The longest waits, in recording time, for an answer recorded a little after the
  // replay's time (replay_index.h). Within a run: longer than the 50 ms a real monitor needs
  // between two exchanges, so that a drain keeps the recording's pace. For the next run:
  // longer than the few milliseconds the replay's passes drift from the recorded ones, under
  // the 25 ms between two passes, so that an early pass is answered at once.
  std::chrono::microseconds runWait{1000000};
  std::chrono::microseconds nextRunWait{20000};
};

class ReplayBackend : public SdkBackend {
 public:
  // How the replay waits (default: sleeping on the real clock).
  using Sleeper = std::function<void(std::chrono::microseconds)>;
  // Receives a log line when the recording ends or starts again.
  using Log = std::function<void(const std::string&)>;

  ReplayBackend(Recording recording, ReplayOptions options, Log log);

  // Replaces the wait. A test on a ManualClock passes one that advances the clock instead.
  // Call before the replay is in use.
  void setSleeper(Sleeper sleeper);

  std::int16_t ddiInit() override;
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override;
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override;
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override;

 private:
  // The recorded call that answers call, or nullptr when the recording has ended or holds
  // none; *ended tells which; *repeated (when given) whether it is the last answer again.
  // REQUIRES: mutex_ held.
  const RecordedCall* lookUp(const RecordedCall& call, bool* ended, bool* repeated = nullptr);
  // The recording time now; starts the replay's clock on the first call, notices the end and
  // the start of each loop. REQUIRES: mutex_ held.
  std::int64_t recordingTime(bool* ended);

  const Recording recording_;
  const ReplayOptions options_;
  const Log log_;
  std::map<std::int16_t, std::string> errorTexts_;  // the first text recorded for each code

  std::mutex mutex_;  // guards everything below; held for the whole of each call
  Sleeper sleeper_;
  ReplayIndex index_;
  std::optional<TimePoint> anchor_;  // when the first call came
  std::int64_t latestElapsed_ = 0;   // process-clock microseconds since then, never going back
  std::int64_t loopsDone_ = 0;
  bool endLogged_ = false;
};

}  // namespace kelvane::record
