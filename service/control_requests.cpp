// WebSocketHandler's requests that direct the monitors (server thread): "programWorkout" (one
// monitor or every one), and "startRace" and "cancelRace", which go on to the race control.
// Taken only from pages that may direct the monitors (service/control_policy.h); each accepted
// request is written to the log with its origin. The frames wait in the data loop's queue
// for the monitor's turn on the data thread, which answers the page
// (data_loop_programming.cpp).
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "sdk/workout_program.h"
#include "service/client_log.h"
#include "service/connection_state.h"
#include "service/control_policy.h"
#include "service/program_request.h"
#include "service/web_socket_handler.h"
#include "service/wire/client_errors.h"
#include "service/wire/json_conversions.h"
#include "service/wire/json_text.h"
#include "service/wire/message_types.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {
namespace {

// What on_open and setOptions stored in a page's record, as a control request reads it.
struct PageRights {
  std::string origin;  // for the log
  bool mayDirectMonitors;
  int deviceNr;
};

// Read on the server thread without stateLock: that thread is the only one that writes these
// fields, a rule the analysis does not know.
PageRights rightsOnServerThread(const DataConnection& record) NO_THREAD_SAFETY_ANALYSIS {
  return {record.origin.empty() ? "(no Origin)" : record.origin, record.mayDirectMonitors,
          record.deviceNr};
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
  record.mayDirectMonitors = kelvane::mayDirectMonitors(connectionPolicy_.controlOrigins,
                                                        header("Host"), header("Origin"));
}

bool WebSocketHandler::handleControlRequest(DataConnection& record, const std::string& messageType,
                                            const Json::Value& data) {
  const bool race =
      messageType == kelvane::kStartRaceMessage || messageType == kelvane::kCancelRaceMessage;
  kelvane::RaceControl* const control = raceControl_.load();
  if (messageType != kelvane::kProgramWorkoutMessage && !(race && control)) return false;
  const PageRights rights = rightsOnServerThread(record);
  if (!rights.mayDirectMonitors) {
    kelvane::writeClientLine(record.connection,
                             "refused " + messageType + " from " + rights.origin);
    throw kelvane::clientException(kelvane::kNotAllowed);
  }
  std::string body = kelvane::writeJsonText(data);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  const std::string accepted = messageType + " from " + rights.origin + ": " + body;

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
  const int asked = hasDevice ? kelvane::readInt(data["deviceNr"]) : rights.deviceNr;
  if (asked < -1) throw kelvane::clientException(kelvane::kWrongDeviceNumber);

  kelvane::ProgramJob prototype;
  prototype.reply = data;
  prototype.requester = record.connection;
  queuePrograms(program, asked == -1 ? std::vector<int>{} : std::vector<int>{asked}, prototype);
  kelvane::writeClientLine(record.connection, accepted);
  return true;
}

}  // namespace Velmor
