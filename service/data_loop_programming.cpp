// DataLoop in a monitor's turn: a waiting workout's frames sent, or the monitor's identity
// read, in place of the turn's poll (on the data thread, or on the turn's worker on the turn's
// copy of the monitor), and the page answered with "workoutProgrammed" or an "Error" on the
// data thread once the turn has ended.
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "monitor/pm3_exception.h"
#include "service/data_loop.h"
#include "service/report_fan_out.h"
#include "service/wire/client_errors.h"
#include "service/wire/message_types.h"

namespace kelvane {

bool DataLoop::identityInTurn(Velmor::DataMonitor& monitor) {
  if (!identities_.wantsRead(monitor.unit)) return false;
  MonitorIdentity identity;
  try {
    identity = monitor.readIdentity();
  } catch (const PM3Exception&) {
    // A monitor that does not answer keeps no identity; polling goes on as before.
  }
  identities_.read(monitor.unit, identity);
  return true;
}

bool DataLoop::programInTurn(Velmor::DataMonitor& monitor, ProgramOutcome* outcome) {
  std::optional<ProgramJob> job = programs.take(monitor.unit);
  if (!job) return false;
  outcome->present = true;
  try {
    monitor.programWorkout(job->frames);
  } catch (const PM3Exception& refusal) {
    // The monitor answered, or could not be reached: the page is told, and the next turn's
    // poll finds out whether the monitor is still there.
    outcome->failure.emplace(kMonitorRefused.code,
                             PM3Exception(kMonitorRefused.code, std::string(kMonitorRefused.text) +
                                                                    ": " + refusal.message)
                                 .message);
  }
  outcome->job = std::move(*job);
  return true;
}

void DataLoop::dropProgramOf(Velmor::DataMonitor& monitor) {
  std::optional<ProgramJob> job = programs.take(monitor.unit);
  if (!job) return;
  ProgramOutcome outcome;
  outcome.present = true;
  outcome.job = std::move(*job);
  const PM3Exception busy = clientException(kMonitorBusy);
  outcome.failure.emplace(busy.code, busy.message);
  try {
    sendProgramOutcome(outcome);
  } catch (const std::exception&) {
    // The answer could not be queued; the failure itself is being reported to every page.
  }
}

void DataLoop::sendProgramOutcome(const ProgramOutcome& outcome) {
  if (!outcome.present) return;
  const ProgramJob& job = outcome.job;
  std::cout << "Workout programmed on device " << job.deviceNr << ": "
            << (outcome.failure ? outcome.failure->second : std::string("taken")) << "\n"
            << std::flush;
  if (job.answerRequester) {
    if (outcome.failure) {
      fanOut_.sendError(outcome.failure->first, outcome.failure->second, job.requester);
    } else {
      fanOut_.sendMessage(kWorkoutProgrammedMessage, job.reply, job.requester);
    }
  }
  if (job.done) {
    job.done(job.deviceNr,
             outcome.failure ? std::optional<std::string>(outcome.failure->second) : std::nullopt);
  }
}

}  // namespace kelvane
