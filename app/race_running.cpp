#include "app/race_running.h"

#include <filesystem>
#include <iostream>

#include "app/workout_logging.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/simulated_ergometer.h"
#include "server/race_pages.h"
#include "service/wire/message_types.h"

namespace kelvane {

RaceRunning::~RaceRunning() {
  handler.setRaceControl(nullptr);
  if (judge) handler.removeRecordObserver(judge.get());
  installRaceResults(nullptr);
  if (judge) judge->stop();
}

std::unique_ptr<RaceRunning> startRaceJudge(Velmor::WebSocketHandler& handler, bool keepOnDisk,
                                            MonitorMessageObserver* publisher, std::ostream& log) {
  auto running = std::make_unique<RaceRunning>(handler);
  const std::string workouts = keepOnDisk ? workoutFolderPath() : std::string();
  const std::string folder =
      workouts.empty() ? std::string()
                       : (std::filesystem::path(workouts).parent_path() / "races").string();
  running->results = std::make_unique<race::RaceResults>(folder);
  running->results->load(log);
  log << "Races: " << (folder.empty() ? "results kept until the program ends" : "kept in " + folder)
      << "\n";
  running->judge = std::make_unique<race::RaceJudge>(handler);
  race::RaceResults* results = running->results.get();
  running->judge->onFinished = [results](const race::Race& race) { results->add(race, std::cout); };
  if (publisher) {
    running->judge->onState = [publisher](const std::string& text) {
      MonitorMessage message;
      message.deviceNr = -1;  // the race: published under race/
      message.messageType = kRaceStateMessage;
      message.text = text;
      message.summary = true;  // the latest is kept for a board that subscribes later
      publisher->onMonitorMessage(std::move(message));
    };
  }
  if (auto* simulator = dynamic_cast<sim::SimulatedErgometer*>(installedSdkBackend())) {
    running->judge->onCall = [simulator](race::StarterCall call) {
      using Call = sim::SimulatedErgometer::RaceCall;
      simulator->hearRaceCall(call == race::StarterCall::SitReady    ? Call::SitReady
                              : call == race::StarterCall::Attention ? Call::Attention
                                                                     : Call::Row);
    };
  }
  handler.addRecordObserver(running->judge.get(), "race");
  handler.setRaceControl(running->judge.get());
  installRaceResults(results);
  running->judge->start();
  return running;
}

}  // namespace kelvane
