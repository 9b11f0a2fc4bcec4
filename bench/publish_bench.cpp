// Publishing to an MQTT broker (a real mosquitto on loopback):
//
// - DataThreadCost/*: what one monitor report costs the data thread, without an observer and
//   with the MQTT publisher attached (its sender thread draining to the broker meanwhile).
//   The difference of the two is the added cost per published message. Runs a fixed number
//   of reports, within the queue's bound, and waits for the queue to drain between runs, so
//   nothing is dropped (dropped=0 says so).
// - StationsOnOneBroker: several console programs (build/kelvane) on the simulated ergometer,
//   four rowers each, publish to one broker; one subscriber counts. Station counts double
//   until one of them drops messages or the subscriber falls short; prints each level and
//   the largest count carried without a drop. Bounded: at most seven levels of about eight
//   seconds each.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/pm3_monitor.h"
#include "publish/mosquitto/mqtt_publisher.h"
#include "service/web_socket_handler.h"
#include "tests/support/app_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/log_sink.h"
#include "tests/support/mosquitto_broker.h"

namespace kelvane {
namespace {

using test::MosquittoBroker;
using test::MqttSubscriber;

// The console program is found beside the benchmarks' build unless the environment says.
const bool kBinaryDirSet = [] {
  return ::setenv("KELVANE_BINARY_DIR", KELVANE_DEFAULT_BINARY_DIR, 0) == 0;
}();

StrokeData sampleStroke() {
  StrokeData stroke;
  stroke.forceCurveCount = 100;
  for (int i = 0; i < 100; ++i) stroke.forceCurve[i] = static_cast<std::uint16_t>((i * 37) % 300);
  stroke.workDistance = 1234.5;
  stroke.workTime = 312.4;
  stroke.splitMinutes = 1;
  stroke.splitSeconds = 58.4;
  stroke.power = 215;
  stroke.strokesPerMinuteAverage = 27.4;
  stroke.strokesPerMinute = 28;
  stroke.distance = 1234;
  stroke.time = 312;
  stroke.dragFactor = 121;
  stroke.caloriesTotal = 57;
  stroke.caloriesPerHour = 1123;
  return stroke;
}

constexpr int kReportsPerRun = 20000;  // well inside the queue: nothing is dropped

struct PublisherRig {
  MosquittoBroker broker;
  test::LogSink log;
  std::unique_ptr<MqttPublisher> publisher;
  PublisherRig() {
    PublishSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.station = "bench";
    settings.version = "0.5";
    settings.queueLimit = 2 * kReportsPerRun;
    publisher = std::make_unique<MqttPublisher>(settings, log);
    publisher->start();
    log.waitFor(" reached");
  }
};

PublisherRig& rig() {
  static PublisherRig* shared = new PublisherRig();  // lives for the whole bench run
  return *shared;
}

// state.range(0): 0 without an observer, 1 with the publisher. state.range(1): 0 stroke
// values (about 600 bytes), 1 a stroke phase (about 70 bytes).
void DataThreadCost(benchmark::State& state) {
  const bool publishing = state.range(0) == 1;
  const bool strokes = state.range(1) == 0;
  Velmor::WebSocketHandler handler;
  handler.setSummarySecret("0123456789abcdefghijABCDEFGHIJ");
  MqttPublisher* publisher = publishing ? rig().publisher.get() : nullptr;
  if (publisher) handler.addMessageObserver(publisher, "bench");
  PM3Monitor monitor;
  StrokeData stroke = sampleStroke();
  const std::uint64_t droppedBefore = publisher ? publisher->counters().dropped : 0;
  for (auto _ : state) {
    if (strokes) {
      handler.onStrokeData(&monitor, &stroke);
    } else {
      handler.onStrokePhase(&monitor, StrokePhase::Drive, 812);
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (publisher) {
    publisher->waitUntilIdle(std::chrono::seconds(60));
    state.counters["dropped"] = static_cast<double>(publisher->counters().dropped - droppedBefore);
  }
}
BENCHMARK(DataThreadCost)
    ->ArgNames({"publish", "phase"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(kReportsPerRun)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

struct Station {
  std::unique_ptr<test::TemporaryTestFolder> folder;
  std::unique_ptr<test::KelvaneProcess> process;
};

// One level: count stations publishing for a few seconds. true when none dropped a message
// and the subscriber received every station's strokes.
bool carries(int count, double* messagesPerSecond) {
  MosquittoBroker broker;
  MqttSubscriber board(broker.port(), "kelvane/#");
  std::vector<Station> stations;
  for (int i = 0; i < count; ++i) {
    Station station;
    station.folder = std::make_unique<test::TemporaryTestFolder>();
    const std::string path = station.folder->path();
    station.process = std::make_unique<test::KelvaneProcess>(
        std::vector<std::string>{"--port", std::to_string(test::freeLoopbackPort()), "--mqtt",
                                 broker.address(), "--station", "s" + std::to_string(i),
                                 "--simulate", "units=4,start=0"},
        test::KelvaneProcess::Environment{
            {"TMPDIR", path},
            {"XDG_CONFIG_HOME", path},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"KELVANE_SUMMARY_SECRET", std::string("0123456789abcdefghijABCDEFGHIJ")}});
    station.process->closeInput();
    stations.push_back(std::move(station));
  }
  // Every station online with its four monitors, then a window of counting.
  const bool allOnline = board.waitUntil(
      [&](const std::vector<MqttSubscriber::Message>& all) {
        std::map<std::string, bool> online;
        for (const auto& m : all) {
          if (m.payload.find("\"monitors\":4") != std::string::npos) online[m.topic] = true;
        }
        return static_cast<int>(online.size()) == count;
      },
      std::chrono::seconds(60));
  const std::size_t start = board.count();
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const std::size_t received = board.count() - start;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  *messagesPerSecond = static_cast<double>(received) / seconds;

  // Strokes from every monitor of every station in the window, and no drop in any log.
  std::map<std::string, int> strokesPerMonitor;
  const std::vector<MqttSubscriber::Message> all = board.messages();
  for (std::size_t i = start; i < all.size(); ++i) {
    if (all[i].topic.size() > 17 &&
        all[i].topic.compare(all[i].topic.size() - 17, 17, "/StrokeDataUpdate") == 0) {
      ++strokesPerMonitor[all[i].topic];
    }
  }
  bool dropped = false;
  for (Station& station : stations) {
    station.process->signal(SIGTERM);
    station.process->waitForExit();
    const std::string log = test::readFile(*station.folder / "Kelvane.Log").value_or("");
    if (log.find(" dropped (the broker") != std::string::npos) dropped = true;
  }
  const bool everyMonitor = static_cast<int>(strokesPerMonitor.size()) == 4 * count;
  std::cout << "stations " << count << ": " << static_cast<long>(*messagesPerSecond)
            << " messages/s received, strokes from " << strokesPerMonitor.size() << " of "
            << 4 * count << " monitors, " << (dropped ? "drops logged" : "no drops")
            << (allOnline ? "" : ", not all online") << std::endl;
  return allOnline && everyMonitor && !dropped;
}

void StationsOnOneBroker(benchmark::State& state) {
  for (auto _ : state) {
    int largest = 0;
    double rateAtLargest = 0;
    for (int count = 1; count <= 64; count *= 2) {
      double rate = 0;
      if (!carries(count, &rate)) break;
      largest = count;
      rateAtLargest = rate;
    }
    state.counters["largest_stations_without_drops"] = largest;
    state.counters["messages_per_second_at_largest"] = rateAtLargest;
    std::cout << "largest number of stations carried without a drop: " << largest << " ("
              << static_cast<long>(rateAtLargest) << " messages/s)" << std::endl;
  }
}
BENCHMARK(StationsOnOneBroker)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kelvane
