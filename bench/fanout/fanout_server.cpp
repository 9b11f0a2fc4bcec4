// The server under the fan-out benchmark: the real ServerController over the simulated
// ergometer, as the program runs it, with one addition: the time of every SDK reply (the
// monotonic clock, which the load client reads too) is kept, and written to a file when the
// server ends, so the load client can tell how long an update took from the monitor's reply
// to its page. It serves until its standard input closes.
//
//   fanout_server PORT SCENARIO REPLY_TIMES_FILE
//
// Only the server's public operations are used, so the same file builds against an older
// tree for a side-by-side run (bench/fanout/build-baseline).
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "server/server_controller.h"

// ServerController is global in older trees and in kelvane in newer ones.
using namespace kelvane;

namespace {

std::int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The simulated ergometer, with the time of each command's reply noted.
class TimedBackend : public kelvane::SdkBackend {
 public:
  explicit TimedBackend(kelvane::SdkBackend& inner) : inner_(inner) { replies_.reserve(1 << 20); }
  std::int16_t ddiInit() override { return inner_.ddiInit(); }
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override {
    return inner_.csafeInitProtocol(timeoutMs);
  }
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override {
    return inner_.discoverPm3s(productName, startAddress, unitCount);
  }
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override {
    const std::int16_t result =
        inner_.csafeCommand(unit, commandLength, commandData, responseLength, responseData);
    const std::int64_t at = monotonicNs();
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(at);
    return result;
  }
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override {
    return inner_.errorText(code, text, textLength);
  }

  void write(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (FILE* file = std::fopen(path.c_str(), "w")) {
      for (std::int64_t at : replies_) std::fprintf(file, "%lld\n", static_cast<long long>(at));
      std::fclose(file);
    }
  }

 private:
  kelvane::SdkBackend& inner_;
  std::mutex mutex_;  // guards replies_: the data thread appends, main writes at the end
  std::vector<std::int64_t> replies_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fanout_server PORT SCENARIO REPLY_TIMES_FILE\n";
    return 2;
  }
  kelvane::sim::Scenario scenario;
  std::string error;
  if (!kelvane::sim::parseScenario(argv[2], &scenario, &error)) {
    std::cerr << "fanout_server: " << error << "\n";
    return 2;
  }
  // Never destroyed: the data thread may use them until the process ends.
  auto* ergometer = new kelvane::sim::SimulatedErgometer(scenario);
  auto* timed = new TimedBackend(*ergometer);
  kelvane::installSdkBackend(timed);

  ServerController& controller = ServerController::instance();
  controller.setIdentity("LINUX", "bench");
  controller.setSummarySecret("bench:Secret-of+thirty/chars_ok");
  controller.setPort(static_cast<std::uint16_t>(std::atoi(argv[1])));
  controller.start();

  char sink[256];
  while (read(STDIN_FILENO, sink, sizeof sink) > 0) {
  }
  timed->write(argv[3]);
  std::cout.flush();
  std::_Exit(0);
}
