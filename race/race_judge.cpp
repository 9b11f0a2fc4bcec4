#include "race/race_judge.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cmath>
#include <exception>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <utility>

#include "monitor/pm3_exception.h"
#include "sdk/workout_program.h"
#include "service/program_request.h"
#include "service/shared_frame.h"
#include "service/state_lock.h"
#include "service/web_socket_handler.h"
#include "service/wire/client_errors.h"
#include "service/wire/json_conversions.h"
#include "service/wire/message_types.h"

namespace kelvane::race {
namespace {

constexpr std::size_t kMaxNameBytes = 40;
constexpr int kLeastCountdown = 3;
constexpr int kMostCountdown = 60;
constexpr double kSplitMetres = 500;
// While the lanes row, pages are told at most this often (and at every finish).
const Duration kRowingUpdate = boost::posix_time::milliseconds(250);

const char* callText(StarterCall call) {
  switch (call) {
    case StarterCall::SitReady: return "sit ready";
    case StarterCall::Attention: return "attention";
    case StarterCall::Row: return "row";
  }
  return "";
}

std::int64_t msBetween(const TimePoint& from, const TimePoint& to) {
  return (to - from).total_milliseconds();
}

std::string resultLine(const Race& race) {
  std::ostringstream out;
  out << "Race " << race.id << " " << race.state << ":";
  std::vector<const Lane*> lanes;
  for (const Lane& lane : race.lanes) lanes.push_back(&lane);
  std::sort(lanes.begin(), lanes.end(), [](const Lane* a, const Lane* b) {
    return (a->place == 0 ? 1000 : a->place) < (b->place == 0 ? 1000 : b->place);
  });
  for (const Lane* lane : lanes) {
    out << " " << (lane->place ? std::to_string(lane->place) : std::string("-")) << ". "
        << lane->name << " (device " << lane->deviceNr << ") " << std::fixed << std::setprecision(1)
        << static_cast<double>(lane->timeMs) / 1000.0 << " s " << std::setprecision(0)
        << lane->distance << " m" << (lane->falseStart ? " false start" : "") << ";";
  }
  return out.str();
}

}  // namespace

RaceJudge::RaceJudge(Velmor::WebSocketHandler& handler) : handler_(handler) {
  reach_->judge = this;
}

RaceJudge::~RaceJudge() {
  {
    std::lock_guard<std::mutex> lock(reach_->mutex);
    reach_->judge = nullptr;
  }
  stop();
}

void RaceJudge::start() {
  if (thread_) return;
  thread_ = std::make_unique<Thread>([this] { run(); });
}

void RaceJudge::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

std::vector<Race> RaceJudge::results() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return results_;
}

std::string RaceJudge::isoTime(const TimePoint& t) {
  std::string text = boost::posix_time::to_iso_extended_string(t);
  // 2027-01-03T02:41:16.123456 -> 2027-01-03T02:41:16.123Z
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) {
    text += ".000";
  } else {
    text = text.substr(0, std::min(text.size(), dot + 4));
    while (text.size() < dot + 4) text += '0';
  }
  return text + "Z";
}

Json::Value RaceJudge::stateBody(const Race& race) {
  Json::Value body(Json::objectValue);
  body["id"] = race.id;
  body["state"] = race.state;
  body["call"] = race.call;
  body["start"] = race.start ? Json::Value(isoTime(*race.start)) : Json::Value();
  body["distance"] = race.distance;
  body["duration"] = static_cast<Json::Int64>(race.durationMs);
  body["countdown"] = race.countdownSeconds;
  Json::Value lanes(Json::arrayValue);
  for (const Lane& lane : race.lanes) {
    Json::Value entry(Json::objectValue);
    entry["deviceNr"] = lane.deviceNr;
    entry["name"] = lane.name;
    entry["serial"] = lane.serial;
    entry["distance"] = std::floor(lane.distance * 10.0) / 10.0;
    entry["time"] = static_cast<Json::Int64>(lane.timeMs);
    entry["place"] = lane.place;
    entry["finished"] = lane.finished;
    entry["falseStart"] = lane.falseStart;
    lanes.append(entry);
  }
  body["lanes"] = lanes;
  return body;
}

// --- Requests (server thread) ---

void RaceJudge::startRace(const Json::Value& data, const ConnectionHandle& requester) {
  if (!data.isObject()) throw std::invalid_argument("startRace data is not a JSON object");
  const bool byDistance = data.isMember("distance") && !data["distance"].isNull();
  const bool byTime = data.isMember("duration") && !data["duration"].isNull();
  if (byDistance == byTime) {
    throw std::invalid_argument("startRace needs either distance (m) or duration (ms)");
  }
  Json::Value programRequest(Json::objectValue);
  if (byDistance) {
    programRequest["workoutType"] = "fixedDistance";
    programRequest["distance"] = readInt(data["distance"]);
  } else {
    programRequest["workoutType"] = "fixedTime";
    programRequest["duration"] = readInt(data["duration"]);
  }
  // The monitors' limits, as for a workout programmed alone (108 outside them).
  const WorkoutProgram program = readProgramRequest(programRequest);

  int countdown = 10;
  if (data.isMember("countdown") && !data["countdown"].isNull()) {
    countdown = readInt(data["countdown"]);
    if (countdown < kLeastCountdown || countdown > kMostCountdown) {
      throw std::invalid_argument("countdown must be " + std::to_string(kLeastCountdown) + " to " +
                                  std::to_string(kMostCountdown) + " s");
    }
  }
  std::vector<int> devices;
  if (data.isMember("devices") && !data["devices"].isNull()) {
    if (!data["devices"].isArray() || data["devices"].empty()) {
      throw std::invalid_argument("devices must be a list of device numbers");
    }
    for (const Json::Value& device : data["devices"]) {
      const int d = readInt(device);
      if (d < 0) throw clientException(kWrongDeviceNumber);
      if (std::find(devices.begin(), devices.end(), d) != devices.end()) {
        throw std::invalid_argument("devices names device " + std::to_string(d) + " twice");
      }
      devices.push_back(d);
    }
  }
  const Json::Value names = data["names"];
  if (!names.isNull() && !names.isArray()) throw std::invalid_argument("names must be a list");

  std::lock_guard<std::mutex> lock(mutex_);
  if (race_ &&
      (race_->state == "programming" || race_->state == "countdown" || race_->state == "rowing")) {
    throw PM3Exception(kMonitorBusy.code, std::string(kMonitorBusy.text) + ": a race is running");
  }
  ProgramJob prototype;
  prototype.answerRequester = false;
  prototype.requester = requester;
  prototype.reply = programRequest;
  prototype.done = [reach = reach_](int deviceNr, const std::optional<std::string>& failure) {
    Event event(Event::Kind::Programmed, deviceNr, utcNow());
    event.failure = failure;
    std::lock_guard<std::mutex> lock(reach->mutex);
    if (reach->judge) reach->judge->push(std::move(event));
  };
  // The data thread tells the judge only after it has taken the lock back from here.
  devices = handler_.queuePrograms(program, devices, prototype);

  Race race;
  race.created = utcNow();
  ++racesStarted_;
  race.id = boost::posix_time::to_iso_string(race.created).substr(0, 15) + "-" +
            std::to_string(racesStarted_);
  race.distance = byDistance ? programRequest["distance"].asInt() : 0;
  race.durationMs = byTime ? programRequest["duration"].asInt() : 0;
  race.countdownSeconds = countdown;
  const std::vector<MonitorIdentities::Entry> identities = handler_.identities().snapshot();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    Lane lane;
    lane.deviceNr = devices[i];
    const Json::ArrayIndex index = static_cast<Json::ArrayIndex>(i);
    std::string name = names.isArray() && index < names.size() ? readString(names[index]) : "";
    if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
    lane.name = name.empty() ? "Lane " + std::to_string(devices[i] + 1) : name;
    if (static_cast<std::size_t>(devices[i]) < identities.size()) {
      lane.serial = identities[static_cast<std::size_t>(devices[i])].identity.serial;
    }
    race.lanes.push_back(lane);
  }
  race_ = std::move(race);
  std::cout << "Race " << race_->id << " programming " << race_->lanes.size() << " lanes, "
            << (byDistance ? std::to_string(race_->distance) + " m"
                           : std::to_string(race_->durationMs / 1000) + " s")
            << "\n"
            << std::flush;
  events_.clear();
  dirty_ = true;
  wake_.notify_all();
}

void RaceJudge::cancelRace(const Json::Value&, const ConnectionHandle&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!race_ || race_->state == "finished" || race_->state == "cancelled") return;
  std::cout << "Race " << race_->id << " cancelled by a page\n";
  finish("cancelled");
  dirty_ = true;
  wake_.notify_all();
}

void RaceJudge::pageWantsRaceEvents(const ConnectionHandle& page) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!race_) return;
    text = Velmor::WebSocketHandler::envelopeText(kRaceStateMessage, stateBody(*race_));
  }
  try {
    handler_.sendFrame(makeTextFrame(std::move(text)), page);
  } catch (const std::exception&) {
    // The outgoing pool is full: the page sees the next raceState.
  }
}

// --- Records (data thread): queued only ---

void RaceJudge::push(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!race_ || race_->state == "finished" || race_->state == "cancelled") return;
  if (events_.size() >= 10000) return;  // the judge's thread is far behind: nothing to judge
  events_.push_back(std::move(event));
}

void RaceJudge::onStrokePhaseRecord(int deviceNr, StrokePhase phase, std::int32_t,
                                    const TimePoint& at) {
  if (phase == StrokePhase::Drive) push(Event(Event::Kind::Drive, deviceNr, at));
}

void RaceJudge::onStrokeRecord(int deviceNr, const StrokeData& stroke, const TimePoint& at) {
  Event event(Event::Kind::Stroke, deviceNr, at);
  event.metres = stroke.workDistance;
  push(std::move(event));
}

void RaceJudge::onTrainingRecord(int deviceNr, const TrainingData& record, const std::string&,
                                 const TimePoint& at) {
  if (record.endDistance <= 0 && record.endDuration <= 0) return;
  Event event(Event::Kind::Training, deviceNr, at);
  event.endMetres = record.endDistance;
  event.endSeconds = record.endDuration;
  push(std::move(event));
}

void RaceJudge::onMonitorFailed(int deviceNr, int, const std::string& text) {
  Event event(Event::Kind::Failed, deviceNr, utcNow());
  event.failure = text;
  push(std::move(event));
}

// --- The judge's thread ---

Lane* RaceJudge::laneOf(int deviceNr) {
  for (Lane& lane : race_->lanes) {
    if (lane.deviceNr == deviceNr) return &lane;
  }
  return nullptr;
}

void RaceJudge::finish(const char* state) {
  race_->state = state;
  rank();
  std::cout << resultLine(*race_) << "\n" << std::flush;
  if (race_->state == "finished") {
    results_.push_back(*race_);
    if (results_.size() > kKeptRaces) results_.erase(results_.begin());
  }
  events_.clear();
}

void RaceJudge::rank() {
  std::vector<Lane*> order;
  for (Lane& lane : race_->lanes) order.push_back(&lane);
  if (!race_->start) {
    for (Lane* lane : order) lane->place = 0;
    return;
  }
  std::stable_sort(order.begin(), order.end(), [this](const Lane* a, const Lane* b) {
    if (a->falseStart != b->falseStart) return !a->falseStart;
    if (race_->distance > 0 && a->finished != b->finished) return a->finished;
    if (race_->distance > 0 && a->finished) return a->timeMs < b->timeMs;
    return a->distance > b->distance;
  });
  for (std::size_t i = 0; i < order.size(); ++i) order[i]->place = static_cast<int>(i + 1);
}

void RaceJudge::apply(const Event& event, bool& changed) {
  Lane* lane = laneOf(event.deviceNr);
  if (!lane) return;
  const std::string& state = race_->state;
  switch (event.kind) {
    case Event::Kind::Programmed:
      if (state != "programming") return;
      if (event.failure) {
        std::cout << "Race " << race_->id << ": lane " << lane->name << " (device "
                  << lane->deviceNr << ") not programmed: " << *event.failure << "\n";
        finish("cancelled");
      } else {
        lane->programmed = true;
      }
      changed = true;
      return;
    case Event::Kind::Drive:
      if (state == "countdown" && !race_->call.empty()) {
        lane->falseStart = true;
        std::cout << "Race " << race_->id << ": false start by " << lane->name << " (device "
                  << lane->deviceNr << ")\n";
        finish("cancelled");
        changed = true;
      } else if (state == "rowing" && !lane->firstDrive && event.at >= *race_->start) {
        lane->firstDrive = event.at;
      }
      return;
    case Event::Kind::Stroke: {
      if (state != "rowing" || !lane->firstDrive || lane->finished) return;
      double metres = event.metres;
      if (race_->distance > 0) metres = std::min(metres, static_cast<double>(race_->distance));
      const std::int64_t at = msBetween(*race_->start, event.at);
      while (static_cast<double>(lane->splitsMs.size() + 1) * kSplitMetres <= metres) {
        lane->splitsMs.push_back(at);
      }
      lane->distance = std::max(lane->distance, metres);
      return;
    }
    case Event::Kind::Training:
      if (state != "rowing" || !lane->firstDrive || lane->finished) return;
      lane->finished = true;
      if (race_->distance > 0) {
        lane->distance = race_->distance;
        lane->timeMs =
            msBetween(*race_->start, *lane->firstDrive) + std::llround(event.endSeconds * 1000.0);
      } else {
        lane->distance = event.endMetres;
        lane->timeMs = race_->durationMs;
      }
      // The last split: the finish itself when it falls on a 500 m mark.
      if (race_->distance > 0 &&
          static_cast<double>(lane->splitsMs.size() + 1) * kSplitMetres <= lane->distance) {
        lane->splitsMs.push_back(lane->timeMs);
      }
      changed = true;
      return;
    case Event::Kind::Failed:
      if (state == "programming" || state == "countdown") {
        std::cout << "Race " << race_->id << ": lane " << lane->name << " (device "
                  << lane->deviceNr << ") failed: " << event.failure.value_or("") << "\n";
        finish("cancelled");
        changed = true;
      }
      return;
  }
}

bool RaceJudge::judge(std::vector<StarterCall>& calls, std::optional<Race>& finished) {
  if (!race_) return false;
  bool changed = dirty_;
  dirty_ = false;
  std::vector<Event> events;
  events.swap(events_);
  for (const Event& event : events) {
    if (race_->state == "finished" || race_->state == "cancelled") break;
    apply(event, changed);
  }
  const TimePoint now = utcNow();
  Race& race = *race_;
  if (race.state == "programming" &&
      std::all_of(race.lanes.begin(), race.lanes.end(),
                  [](const Lane& lane) { return lane.programmed; })) {
    race.state = "countdown";
    race.call = callText(StarterCall::SitReady);
    calls.push_back(StarterCall::SitReady);
    nextCall_ = now + boost::posix_time::seconds(std::max(1, race.countdownSeconds - 2));
    changed = true;
  } else if (race.state == "countdown" && now >= nextCall_) {
    if (race.call == callText(StarterCall::SitReady)) {
      race.call = callText(StarterCall::Attention);
      calls.push_back(StarterCall::Attention);
      nextCall_ = now + boost::posix_time::seconds(std::min(2, race.countdownSeconds - 1));
    } else {
      race.call = callText(StarterCall::Row);
      calls.push_back(StarterCall::Row);
      race.state = "rowing";
      race.start = now;
      std::cout << "Race " << race.id << " started at " << isoTime(now) << " with "
                << race.lanes.size() << " lanes\n"
                << std::flush;
    }
    changed = true;
  }
  if (race.state == "rowing") {
    for (Lane& lane : race.lanes) {
      if (!lane.finished) lane.timeMs = std::max<std::int64_t>(0, msBetween(*race.start, now));
      if (race.durationMs > 0 && !lane.finished)
        lane.timeMs = std::min(lane.timeMs, race.durationMs);
    }
    rank();
    if (std::all_of(race.lanes.begin(), race.lanes.end(),
                    [](const Lane& lane) { return lane.finished; })) {
      finish("finished");
      finished = *race_;
      changed = true;
    }
    if (now - lastSent_ >= kRowingUpdate) changed = true;
  }
  return changed;
}

void RaceJudge::sendToPages(const std::string& text) {
  const SharedFramePtr frame = makeTextFrame(text);
  SharedLock lock(stateLock);
  for (const auto& [handle, record] : handler_.registry().records()) {
    if (!record.raceEvents || record.state == ConnectionState::Closed) continue;
    try {
      handler_.sendFrame(frame, handle);
    } catch (const std::exception&) {
      // The outgoing pool is full: this page sees the next raceState.
    }
  }
}

void RaceJudge::run() {
  for (;;) {
    std::vector<StarterCall> calls;
    std::optional<Race> finished;
    std::string text;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // While a race runs, every ten milliseconds of real time (a moved clock's countdown is
      // checked often enough); else until a request comes.
      const bool running = race_ && (race_->state == "programming" || race_->state == "countdown" ||
                                     race_->state == "rowing");
      wake_.wait_for(lock, running ? std::chrono::milliseconds(10) : std::chrono::seconds(1),
                     [this] { return stopping_ || dirty_; });
      if (stopping_) return;
      if (judge(calls, finished)) {
        lastSent_ = utcNow();
        text = Velmor::WebSocketHandler::envelopeText(kRaceStateMessage, stateBody(*race_));
      }
    }
    for (StarterCall call : calls) {
      if (onCall) onCall(call);
    }
    if (!text.empty()) {
      sendToPages(text);
      if (onState) {
        std::string published = text;
        if (!published.empty() && published.back() == '\n') published.pop_back();
        onState(published);
      }
    }
    if (finished && onFinished) onFinished(*finished);
  }
}

}  // namespace kelvane::race
