// The requests that direct the monitors: "programWorkout" (one monitor or every one), and
// "startRace" and "cancelRace", which go on to the race control. Taken
// only from pages that may direct the monitors (service/control_policy.h); each accepted
// request is written to the log with its origin. The frames wait in `programs` for the
// monitor's turn on the data thread, which answers the page.
#include <algorithm>
#include <boost/thread/locks.hpp>
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "sdk/workout_program.h"
#include "service/client_log.h"
#include "service/connection_state.h"
#include "service/control_policy.h"
#include "service/program_request.h"
#include "service/state_lock.h"
#include "service/web_socket_handler.h"
#include "service/wire/client_errors.h"
#include "service/wire/json_conversions.h"
#include "service/wire/json_text.h"
#include "service/wire/message_types.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {
namespace {

std::string originForLog(const DataConnection& record) {
  return record.origin.empty() ? "(no Origin)" : record.origin;
}

}  // namespace

void WebSocketHandler::noteControlOrigin(DataConnection& record) {
  const kelvane::ConnectionPtr con = kelvane::connectionFrom(record.connection);
  if (!con) return;
  const auto header = [&con](const char* name) -> std::optional<std::string> {
    const std::string& value = con->get_request_header(name);
    if (value.empty()) return std::nullopt;
    return value;
  };
  record.origin = header("Origin").value_or("");
  record.mayDirectMonitors =
      kelvane::mayDirectMonitors(connectionPolicy.controlOrigins, header("Host"), header("Origin"));
}

bool WebSocketHandler::handleControlRequest(DataConnection& record, const std::string& messageType,
                                            const Json::Value& data) {
  const bool race =
      messageType == kelvane::kStartRaceMessage || messageType == kelvane::kCancelRaceMessage;
  kelvane::RaceControl* const control = raceControl.load();
  if (messageType != kelvane::kProgramWorkoutMessage && !(race && control)) return false;
  if (!record.mayDirectMonitors) {
    kelvane::writeClientLine(record.connection,
                             "refused " + messageType + " from " + originForLog(record));
    throw kelvane::clientException(kelvane::kNotAllowed);
  }
  std::string body = kelvane::writeJsonText(data);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  const std::string accepted = messageType + " from " + originForLog(record) + ": " + body;

  if (race) {
    if (messageType == kelvane::kStartRaceMessage) {
      control->startRace(data, record.connection);
    } else {
      control->cancelRace(data, record.connection);
    }
    kelvane::writeClientLine(record.connection, accepted);
    return true;
  }

  const kelvane::WorkoutProgram program = kelvane::readProgramRequest(data);
  const bool hasDevice = data.isMember("deviceNr") && !data["deviceNr"].isNull();
  const int asked = hasDevice ? kelvane::readInt(data["deviceNr"]) : record.deviceNr;
  if (asked < -1) throw kelvane::clientException(kelvane::kWrongDeviceNumber);

  kelvane::ProgramJob prototype;
  prototype.reply = data;
  prototype.requester = record.connection;
  queuePrograms(program, asked == -1 ? std::vector<int>{} : std::vector<int>{asked}, prototype);
  kelvane::writeClientLine(record.connection, accepted);
  return true;
}

std::vector<int> WebSocketHandler::queuePrograms(const kelvane::WorkoutProgram& program,
                                                 std::vector<int> devices,
                                                 const kelvane::ProgramJob& prototype) {
  std::vector<kelvane::ProgramJob> jobs;
  {
    boost::shared_lock<boost::shared_mutex> lock(kelvane::stateLock);
    if (devices.empty()) {
      int found = 0;
      for (const DataMonitor& monitor : monitors) found = std::max<int>(found, monitor.unitCount);
      for (int d = 0; d < found; ++d) devices.push_back(d);
    }
    if (devices.empty()) throw kelvane::clientException(kelvane::kMonitorBusy);
    for (int device : devices) {
      // Programmed only in a turn: the monitor must be one that the data thread serves.
      if (device < 0 || device >= static_cast<int>(monitors.size()) ||
          monitors[static_cast<std::size_t>(device)].monitorState != DataMonitor::kPolled ||
          monitors[static_cast<std::size_t>(device)].clientCount <= 0) {
        throw kelvane::clientException(kelvane::kMonitorBusy);
      }
      kelvane::ProgramJob job = prototype;
      job.deviceNr = device;
      job.frames = kelvane::programmingFrames(program);
      job.reply["deviceNr"] = device;
      jobs.push_back(std::move(job));
    }
  }
  if (!programs.addAll(std::move(jobs))) throw kelvane::clientException(kelvane::kMonitorBusy);
  return devices;
}

}  // namespace Velmor
