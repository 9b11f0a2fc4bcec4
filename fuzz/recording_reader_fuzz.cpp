// Fuzz target: the recording reader (`--replay FILE`), then replay of what it accepts.
//
// Every text is parsed; a refused one must name its line. An accepted one must write back
// line for line to a text that reads the same, and is then served to a monitor for a while on
// a manual clock (80 ms passes, looping), so that whatever the reader lets through also meets
// the replay's matching of calls and its rounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "sdk/record/recording_reader.h"
#include "sdk/record/replay_backend.h"
#include "sdk/sdk_backend.h"

namespace {

std::string written(const kelvane::record::Recording& recording) {
  std::string text = kelvane::record::headerText(recording.header);
  for (const auto& call : recording.calls) text += kelvane::record::callLine(call);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kelvane::record::Recording recording;
  std::string error;
  if (!kelvane::record::parseRecording(text, &recording, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  const std::string again = written(recording);
  kelvane::record::Recording reread;
  if (!kelvane::record::parseRecording(again, &reread, &error) || written(reread) != again) {
    std::abort();
  }

  kelvane::ManualClock clock;
  kelvane::ScopedClock clockInstalled(&clock);
  kelvane::record::ReplayOptions options;
  options.loop = true;
  kelvane::record::ReplayBackend replay(std::move(recording), options, [](const std::string&) {});
  replay.setSleeper([&clock](std::chrono::microseconds wait) {
    clock.advance(boost::posix_time::microseconds(wait.count()));
  });
  kelvane::ScopedSdkBackend installed(&replay);

  kelvane::PM3MonitorHandler handler;
  kelvane::PM3Monitor monitor;
  bool sdkReady = false;
  bool ready = false;
  for (int turn = 0; turn < 40; ++turn) {
    try {
      if (!sdkReady) {
        monitor.initSdk();
        sdkReady = true;
      } else if (!ready) {
        monitor.initMonitor(0, &handler);
        ready = true;
      } else {
        monitor.poll();
      }
    } catch (const kelvane::PM3Exception&) {
      ready = false;
    }
    clock.advanceMs(80);
  }
  return 0;
}
