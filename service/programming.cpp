// Programming a monitor in its turn on the data thread: the waiting job's frames sent, and
// the page answered with "workoutProgrammed" or an "Error" once the turn has ended.
#include <exception>
#include <iostream>
#include <string>

#include "monitor/pm3_exception.h"
#include "service/web_socket_handler.h"
#include "service/wire/client_errors.h"
#include "service/wire/message_types.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

bool WebSocketHandler::identityInTurn(DataMonitor& monitor) {
  if (!identities.wantsRead(monitor.unit)) return false;
  kelvane::MonitorIdentity identity;
  try {
    identity = monitor.readIdentity();
  } catch (const kelvane::PM3Exception&) {
    // A monitor that does not answer keeps no identity; polling goes on as before.
  }
  identities.read(monitor.unit, identity);
  return true;
}

bool WebSocketHandler::programInTurn(DataMonitor& monitor, kelvane::ProgramOutcome* outcome) {
  std::optional<kelvane::ProgramJob> job = programs.take(monitor.unit);
  if (!job) return false;
  outcome->present = true;
  try {
    monitor.programWorkout(job->frames);
  } catch (const kelvane::PM3Exception& refusal) {
    // The monitor answered, or could not be reached: the page is told, and the next turn's
    // poll finds out whether the monitor is still there.
    outcome->failure.emplace(
        kelvane::kMonitorRefused.code,
        kelvane::PM3Exception(kelvane::kMonitorRefused.code,
                              std::string(kelvane::kMonitorRefused.text) + ": " + refusal.message)
            .message);
  }
  outcome->job = std::move(*job);
  return true;
}

void WebSocketHandler::dropProgramOf(DataMonitor& monitor) {
  std::optional<kelvane::ProgramJob> job = programs.take(monitor.unit);
  if (!job) return;
  kelvane::ProgramOutcome outcome;
  outcome.present = true;
  outcome.job = std::move(*job);
  const kelvane::PM3Exception busy = kelvane::clientException(kelvane::kMonitorBusy);
  outcome.failure.emplace(busy.code, busy.message);
  try {
    sendProgramOutcome(outcome);
  } catch (const std::exception&) {
    // The answer could not be queued; the failure itself is being reported to every page.
  }
}

void WebSocketHandler::sendProgramOutcome(const kelvane::ProgramOutcome& outcome) {
  if (!outcome.present) return;
  const kelvane::ProgramJob& job = outcome.job;
  std::cout << "Workout programmed on device " << job.deviceNr << ": "
            << (outcome.failure ? outcome.failure->second : std::string("taken")) << "\n"
            << std::flush;
  if (job.answerRequester) {
    if (outcome.failure) {
      sendError(outcome.failure->first, outcome.failure->second, job.requester);
    } else {
      sendMessage(kelvane::kWorkoutProgrammedMessage, job.reply, job.requester);
    }
  }
  if (job.done) {
    job.done(job.deviceNr,
             outcome.failure ? std::optional<std::string>(outcome.failure->second) : std::nullopt);
  }
}

}  // namespace Velmor
