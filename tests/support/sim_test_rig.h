// A simulated ergometer on a ManualClock, installed as the process's SDK backend, with
// helpers that talk to it through the five SDK functions and decode the replies by hand.
// The clock and the backend are installed for the rig's life (for code such as the monitor
// layer that calls the SDK itself) and again around every helper call, so that two rigs can
// live side by side. The test's thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk/pm_sdk.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"

namespace kelvane::test {

inline sim::Scenario scenarioFrom(const std::string& scenarioSpec) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::parseScenario(scenarioSpec, &scenario, &error)) << error;
  return scenario;
}

// One reply, split by command: data bytes by code, PM (inside the wrapper) and standard.
// A count that runs past the end (a garbled reply) takes what is there.
struct DecodedReply {
  std::int16_t result = 0;
  std::vector<std::uint32_t> elements;
  bool wrapped = false;
  std::uint32_t wrapperCount = 0;
  std::vector<std::uint8_t> pmOrder;        // PM codes in reply order
  std::vector<std::uint8_t> standardOrder;  // standard codes in reply order
  std::map<std::uint8_t, std::vector<std::uint32_t>> pm;
  std::map<std::uint8_t, std::vector<std::uint32_t>> standard;

  std::uint32_t pmByte(std::uint8_t code) const { return pm.at(code).at(0); }
  // The PM work time or distance as the monitor layer converts it.
  double pmWorkValue(std::uint8_t code, double perUnit) const {
    const auto& d = pm.at(code);
    const std::uint32_t raw = d.at(0) + 256u * d.at(1) + 65536u * d.at(2) + 16777216u * d.at(3);
    return static_cast<double>(
               static_cast<std::uint16_t>(raw / static_cast<std::uint32_t>(perUnit))) +
           d.at(4) / perUnit;
  }
  std::uint32_t standard16(std::uint8_t code) const {
    const auto& d = standard.at(code);
    return d.at(0) + 256u * d.at(1);
  }
};

inline DecodedReply decode(std::int16_t result, const std::uint32_t* elements,
                           std::uint16_t length) {
  DecodedReply r;
  r.result = result;
  r.elements.assign(elements, elements + length);
  std::size_t i = 0;
  const auto take = [&](std::map<std::uint8_t, std::vector<std::uint32_t>>& into,
                        std::vector<std::uint8_t>& order, std::size_t end) {
    while (i + 1 < end) {
      const auto code = static_cast<std::uint8_t>(elements[i]);
      const std::size_t count = elements[i + 1];
      into[code].assign(elements + i + 2, elements + std::min<std::size_t>(i + 2 + count, end));
      order.push_back(code);
      i += 2 + count;
    }
  };
  if (length >= 2 && elements[0] == 0x1A) {
    r.wrapped = true;
    r.wrapperCount = elements[1];
    i = 2;
    take(r.pm, r.pmOrder, std::min<std::size_t>(2 + r.wrapperCount, length));
  }
  take(r.standard, r.standardOrder, length);
  return r;
}

class SimRig {
 public:
  explicit SimRig(const std::string& scenarioSpec) : SimRig(scenarioFrom(scenarioSpec)) {}
  explicit SimRig(const sim::Scenario& scenario)
      : scopedClock_(&clock_), ergometer_(scenario), scopedBackend_(&ergometer_) {
    ergometer_.setSleeper([this](std::chrono::microseconds wait) {
      slept_.push_back(wait);
      clock_.advance(boost::posix_time::microseconds(wait.count()));
    });
  }

  kelvane::ManualClock& clock() { return clock_; }
  sim::SimulatedErgometer& ergometer() { return ergometer_; }
  // Every wait the ergometer asked for, oldest first.
  const std::vector<std::chrono::microseconds>& slept() const { return slept_; }

  // Initialises the SDK and runs one discovery over the six names; returns the unit count.
  int start() {
    const Installed here(*this);
    EXPECT_EQ(tkcmdsetDDI_init(), 0);
    EXPECT_EQ(tkcmdsetCSAFE_init_protocol(1000), 0);
    return discover();
  }
  int discover() {
    const Installed here(*this);
    int total = 0;
    for (int n = 3; n <= 8; ++n) {
      std::uint16_t count = 0;
      const std::string name =
          "Concept2 Performance Monitor " + std::to_string(n) + " (PM" + std::to_string(n) + ")";
      EXPECT_EQ(tkcmdsetDDI_discover_pm3s(name.c_str(), 0, &count), 0);
      total += count;
    }
    return total;
  }

  DecodedReply exchange(std::uint16_t unit, std::initializer_list<std::uint32_t> frame) {
    return exchange(unit, std::vector<std::uint32_t>(frame));
  }
  DecodedReply exchange(std::uint16_t unit, std::vector<std::uint32_t> frame) {
    const Installed here(*this);
    std::uint32_t reply[64] = {};
    std::uint16_t capacity = 64;
    const std::int16_t result = tkcmdsetCSAFE_command(
        unit, static_cast<std::uint16_t>(frame.size()), frame.data(), &capacity, reply);
    return decode(result, reply, result == 0 ? capacity : 0);
  }

  int strokeState(std::uint16_t unit = 0) { return exchange(unit, {0x1A, 1, 0xBF}).pmByte(0xBF); }

  // Drains the force plot as the monitor layer does (32 bytes asked, until a reply of 0).
  std::vector<std::uint16_t> drainForce(std::uint16_t unit = 0) {
    std::vector<std::uint16_t> points;
    for (int guard = 0; guard < 100; ++guard) {
      const auto r = exchange(unit, {0x1A, 3, 0x6B, 1, 0x20});
      const auto& d = r.pm.at(0x6B);
      const std::uint32_t n = d.at(0);
      if (n == 0) break;
      for (std::uint32_t i = 0; i + 1 < n; i += 2) {
        points.push_back(static_cast<std::uint16_t>(d.at(1 + i) + 256 * d.at(2 + i)));
      }
    }
    return points;
  }

  // The monitor layer's workout reading.
  DecodedReply training(std::uint16_t unit = 0) {
    return exchange(unit, {0x1A, 7, 0x89, 0x8D, 0x9F, 0x8E, 0xCF, 0xA0, 0xA3, 0xA0, 0xA1});
  }
  // The monitor layer's end-of-stroke reading.
  DecodedReply strokeValues(std::uint16_t unit = 0) {
    return exchange(unit, {0x1A, 3, 0xC1, 0xA3, 0xA0, 0xA6, 0xB4, 0xA7, 0xA0, 0xA1, 0xA3});
  }

  void advanceMs(long ms) { clock_.advanceMs(ms); }

 private:
  // This rig's clock and ergometer, for the life of a helper call.
  struct Installed {
    explicit Installed(SimRig& rig) : clock(&rig.clock_), backend(&rig.ergometer_) {}
    kelvane::ScopedClock clock;
    kelvane::ScopedSdkBackend backend;
  };

  kelvane::ManualClock clock_;
  kelvane::ScopedClock scopedClock_;
  sim::SimulatedErgometer ergometer_;
  kelvane::ScopedSdkBackend scopedBackend_;
  std::vector<std::chrono::microseconds> slept_;
};

}  // namespace kelvane::test
