// Fuzz target: replies of a performance monitor through the monitor layer's reading of
// them: initialisation, stroke sampling (state, force plot, stroke values) and workout data.
//
// The input is a stream of exchanges. Each CSAFE exchange takes one byte c, then c & 0x7F
// (at most 64) reply elements of one byte each; the rest of the 64 are zero. When c has its
// high bit set, a further byte picks the result code (success, the SDK's second success code,
// or an error). Before each poll one byte moves the clock by up to 1020 ms, so the workout
// is read at its own pace. An error puts the monitor through initialisation again, as the
// data thread does. Every report is checked against the bounds its contract gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/clock.h"
#include "fuzz/fuzz_input.h"
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "sdk/sdk_backend.h"

namespace {

using kelvane::fuzz::Input;

// One unit of every product name; replies from the input.
class InputBackend : public kelvane::SdkBackend {
 public:
  explicit InputBackend(Input& input) : input_(input) {}
  std::int16_t ddiInit() override { return 0; }
  std::int16_t csafeInitProtocol(std::uint16_t) override { return 0; }
  std::int16_t discoverPm3s(const char*, std::uint16_t, std::uint16_t* unitCount) override {
    *unitCount = 1;
    return 0;
  }
  std::int16_t csafeCommand(std::uint16_t, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override {
    if (commandLength > kelvane::PM3Monitor::kBufferElements || *responseLength > 64) std::abort();
    volatile std::uint32_t sink = 0;
    for (std::uint16_t i = 0; i < commandLength; ++i) sink = sink + commandData[i];
    const std::uint8_t c = input_.next();
    const int count = (c & 0x7F) > 64 ? 64 : (c & 0x7F);
    for (int i = 0; i < 64; ++i) responseData[i] = i < count ? input_.next() : 0;
    if (!(c & 0x80)) return 0;
    static constexpr std::int16_t kResults[] = {0, -10201, -10250, -10002, 1};
    return kResults[input_.next() % (sizeof(kResults) / sizeof(kResults[0]))];
  }
  std::int16_t errorText(std::int16_t, char* text, std::uint16_t textLength) override {
    if (textLength > 0) text[0] = '\0';
    return 0;
  }

 private:
  Input& input_;
};

class CheckingHandler : public kelvane::PM3MonitorHandler {
 public:
  void onLiveForce(kelvane::PM3Monitor*, const std::uint16_t* points, std::uint16_t fromIndex,
                   std::uint16_t toCount) override {
    if (fromIndex > toCount || toCount > kelvane::kForceCurveCapacity) std::abort();
    for (std::uint16_t i = fromIndex; i < toCount; ++i) sink_ = sink_ + points[i];
  }
  void onStrokePhase(kelvane::PM3Monitor*, kelvane::StrokePhase phase,
                     std::int32_t durationMs) override {
    sink_ = sink_ + static_cast<int>(phase) + static_cast<std::uint32_t>(durationMs);
  }
  void onStrokeData(kelvane::PM3Monitor*, kelvane::StrokeData* data) override {
    if (data->forceCurveCount > kelvane::kForceCurveCapacity) std::abort();
    for (std::uint16_t i = 0; i < data->forceCurveCount; ++i) sink_ = sink_ + data->forceCurve[i];
  }
  void onTrainingData(kelvane::PM3Monitor*, kelvane::TrainingData* data) override {
    sink_ = sink_ + static_cast<std::uint32_t>(data->workoutState);
  }

 private:
  volatile std::uint32_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  InputBackend backend(input);
  kelvane::ScopedSdkBackend installed(&backend);
  kelvane::ManualClock clock;
  kelvane::ScopedClock clockInstalled(&clock);
  CheckingHandler handler;

  kelvane::PM3Monitor monitor;
  bool ready = false;
  for (int turn = 0; turn < 256 && !input.empty(); ++turn) {
    try {
      if (!ready) {
        monitor.initSdk();
        monitor.initMonitor(0, &handler);
        ready = true;
      } else {
        clock.advanceMs(input.next() * 4);
        monitor.poll();
      }
    } catch (const kelvane::PM3Exception&) {
      ready = false;
    }
  }
  return 0;
}
