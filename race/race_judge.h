// RaceJudge: runs one race at a time over the monitors. A "startRace" request programs every
// lane with the race's distance or time (through the service's programming path); once every
// lane has taken it, the starter calls "sit ready", "attention" and "row", and the start is
// fixed at "row". A drive on a lane before "row" is a false start: the race is cancelled at
// once and may be started again. Each lane's time runs from the common start. Every page that
// asked for race events (setOptions raceEvents) is sent "raceState" on each change, and
// about four times a second while the lanes row. Finished races are kept (results()).
//
// Threads: the record observer's calls come from the data thread and only queue what they
// were told; the requests come from the server thread; the judge's own thread (start) counts
// down, judges and sends. One mutex guards the race, the queue and the results; it is never
// held while stateLock is taken by the judge's thread or while a call is announced.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/clock.h"
#include "base/thread.h"
#include "service/monitor_record_observer.h"
#include "service/race_control.h"

namespace Velmor {
class WebSocketHandler;
}  // namespace Velmor

namespace kelvane::race {

enum class StarterCall { SitReady, Attention, Row };

struct Lane {
  int deviceNr = 0;
  std::string name;
  std::string serial;       // the monitor's serial number; empty when it did not say
  double distance = 0;      // metres rowed in the race, never past a distance race's finish
  std::int64_t timeMs = 0;  // from the common start: the finish time once finished
  int place = 0;            // 1 for the leader; 0 before the start
  bool finished = false;
  bool falseStart = false;
  bool programmed = false;
  std::optional<TimePoint> firstDrive;  // the lane's first drive after the start
  std::vector<std::int64_t> splitsMs;   // the time from the start at each 500 m
};

struct Race {
  std::string id;  // also a safe file name
  std::string state = "programming";
  std::string call;  // the starter's latest call; empty before "sit ready"
  TimePoint created;
  std::optional<TimePoint> start;  // fixed at "row"
  int distance = 0;                // metres; 0 for a race on time
  std::int64_t durationMs = 0;     // 0 for a race on distance
  int countdownSeconds = 10;
  std::vector<Lane> lanes;
};

class RaceJudge : public MonitorRecordObserver, public RaceControl {
 public:
  explicit RaceJudge(Velmor::WebSocketHandler& handler);
  ~RaceJudge() override;

  // Told each call of the starter, on the judge's thread, without the judge's lock (the
  // simulated rowers hear them through it). Set before start.
  std::function<void(StarterCall)> onCall;
  // Told each "raceState" sent (its envelope's text, without a line feed), on the judge's
  // thread, without the judge's lock (the MQTT publisher). Set before start.
  std::function<void(const std::string&)> onState;
  // Told each finished race, on the judge's thread, without the judge's lock. Set before start.
  std::function<void(const Race&)> onFinished;

  void start();
  // Ends the judge's thread; nothing is judged afterwards.
  void stop();

  // The finished races, oldest first (at most kKeptRaces). Any thread.
  std::vector<Race> results() const;
  static constexpr std::size_t kKeptRaces = 200;

  // RaceControl (server thread).
  void startRace(const Json::Value& data, const ConnectionHandle& requester) override;
  void cancelRace(const Json::Value& data, const ConnectionHandle& requester) override;
  void pageWantsRaceEvents(const ConnectionHandle& page) override;

  // MonitorRecordObserver (data thread).
  void onMonitorReady(int, int) override {}
  void onStrokePhaseRecord(int deviceNr, StrokePhase phase, std::int32_t durationMs,
                           const TimePoint& at) override;
  void onStrokeRecord(int deviceNr, const StrokeData& stroke, const TimePoint& at) override;
  void onTrainingRecord(int deviceNr, const TrainingData& record, const std::string& summaryText,
                        const TimePoint& at) override;
  void onMonitorFailed(int deviceNr, int code, const std::string& text) override;

  // The "raceState" body of race (protocol: docs/protocol.md).
  static Json::Value stateBody(const Race& race);
  // The start time as UTC ISO 8601 with milliseconds ("2027-01-03T02:41:16.123Z").
  static std::string isoTime(const TimePoint& t);

 private:
  struct Event {
    enum class Kind { Programmed, Drive, Stroke, Training, Failed };
    Event(Kind k, int device, TimePoint time) : kind(k), deviceNr(device), at(time) {}
    Kind kind;
    int deviceNr;
    TimePoint at;
    double metres = 0;
    double endMetres = 0;
    double endSeconds = 0;
    std::optional<std::string> failure;
  };

  void run();
  void push(Event event);
  // Takes the queued events and the clock's time into the race; true when pages are to be told.
  bool judge(std::vector<StarterCall>& calls, std::optional<Race>& finished);
  void apply(const Event& event, bool& changed);
  void rank();
  void finish(const char* state);
  Lane* laneOf(int deviceNr);
  void sendToPages(const std::string& text);

  // What a queued lane's "programmed" callback reaches: the judge, or nothing once it is
  // gone (a job may still wait in the service's queue then).
  struct Reach {
    std::mutex mutex;  // guards judge
    RaceJudge* judge = nullptr;
  };

  Velmor::WebSocketHandler& handler_;
  const std::shared_ptr<Reach> reach_ = std::make_shared<Reach>();
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<Race> race_;  // the latest race, running or over; results until the next one
  std::vector<Event> events_;
  std::vector<Race> results_;
  TimePoint nextCall_;  // countdown: when the next call is due
  TimePoint lastSent_;  // rowing: when pages were last told
  int racesStarted_ = 0;
  bool dirty_ = false;  // a request changed the race: pages are told at once
  std::unique_ptr<Thread> thread_;
};

}  // namespace kelvane::race
