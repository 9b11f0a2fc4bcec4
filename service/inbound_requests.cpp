// WebSocketHandler's inbound client messages (server thread): "setOptions" and "reset", and
// the requests that direct the monitors (control_requests.cpp). Every failure is answered to
// the sender alone with an "Error" message, after stateLock has been released; a successful
// request gets no reply of its own.
#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "monitor/pm3_exception.h"
#include "service/web_socket_handler.h"
#include "service/wire/client_errors.h"
#include "service/wire/json_conversions.h"
#include "service/wire/message_types.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {
namespace {

// A request whose shape is wrong where an object is expected; answered with kRequestFailed
// (105) and this text, like a value that cannot be converted.
class RequestShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The payload parsed by JsonCpp's lenient reader (comments allowed, any top-level value,
// trailing text ignored). Input nested too deeply makes the reader throw instead of
// returning false; that too is a payload that cannot be parsed.
Json::Value parsePayload(const std::string& payload) {
  Json::Value root;
  bool parsed = false;
  try {
    Json::Reader reader;
    parsed = reader.parse(payload, root);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) throw kelvane::clientException(kelvane::kUnparsableMessage);
  return root;
}

}  // namespace

void WebSocketHandler::on_message(kelvane::ConnectionHandle connection,
                                  kelvane::Endpoint::message_ptr message) {
  if (!message || message->get_opcode() != websocketpp::frame::opcode::text) return;

  std::optional<std::pair<int, std::string>> failure;
  try {
    handleRequest(connection, message->get_payload());
  } catch (const kelvane::PM3Exception& error) {
    failure.emplace(error.code, error.message);
  } catch (const std::exception& error) {
    failure.emplace(kelvane::kRequestFailed, error.what());
  }
  if (!failure) return;

  // stateLock is released by now: handleRequest holds it only inside its own scopes.
  try {
    fanOut_.sendError(failure->first, failure->second, connection);
  } catch (const std::exception&) {
    // The reply could not be queued (outgoing pool full, or no memory): it is dropped, and
    // the connection and the server go on.
  }
}

void WebSocketHandler::handleRequest(const kelvane::ConnectionHandle& connection,
                                     const std::string& payload) {
  const Json::Value root = parsePayload(payload);

  DataConnection* record = findConnection(connection);
  if (!record) throw kelvane::clientException(kelvane::kConnectionNotFound);

  // A top level of null reads like an empty object (its type is then the empty one).
  if (!root.isNull() && !root.isObject()) throw RequestShapeError("Message is not a JSON object");
  const std::string messageType = kelvane::readString(root["messageType"]);
  const Json::Value data = root["data"];

  // The wire's message type names, matched exactly (case included).
  if (messageType == kelvane::kSetOptionsMessage) {
    const bool raceEvents = setOptions(*record, data);
    // Race events are opt-in; a page that asks is sent the race as it stands.
    if (kelvane::RaceControl* race = raceControl_.load(); race && raceEvents) {
      race->pageWantsRaceEvents(connection);
    }
  } else if (messageType == kelvane::kResetMessage) {
    kelvane::ExclusiveLock lock(kelvane::stateLock);
    if (record->state == kelvane::ConnectionState::Running)
      record->state = kelvane::ConnectionState::AwaitingStart;
  } else if (!handleControlRequest(*record, messageType, data)) {
    throw kelvane::clientException(kelvane::kUnknownMessageType);
  }
}

bool WebSocketHandler::setOptions(DataConnection& record, const Json::Value& data) {
  // A null or missing body reads like an empty one: every member takes its default.
  if (!data.isNull() && !data.isObject()) {
    throw RequestShapeError("setOptions data is not a JSON object");
  }

  const int deviceNr = kelvane::readInt(data["deviceNr"]);
  if (deviceNr < 0) throw kelvane::clientException(kelvane::kWrongDeviceNumber);

  kelvane::ExclusiveLock lock(kelvane::stateLock);
  // The bound is the unit count that discovery gave the client's current monitor.
  const DataMonitor& current = dataLoop_.getMonitor(record.deviceNr);
  if (deviceNr >= static_cast<int>(current.unitCount)) {
    throw kelvane::clientException(kelvane::kWrongDeviceNumber);
  }
  const bool forceGraph = kelvane::readBool(data["forceGraph"]);
  const bool liveForceGraph = kelvane::readBool(data["liveForceGraph"]);
  const bool strokePhaseEvents = kelvane::readBool(data["strokePhaseEvents"]);
  const bool errorDeviceNr = kelvane::readBool(data["errorDeviceNr"]);
  const bool strokeStatistics = kelvane::readBool(data["strokeStatistics"]);
  const std::string serverSessionId = kelvane::readString(data["serverSessionId"]);
  const kelvane::ConnectionLimits& limits = fanOut_.connectionLimits();
  if (serverSessionId.size() > limits.maxServerSessionIdBytes) {
    // Kept for the connection's life and hashed into every summary: bounded, and refused
    // whole, like a value that cannot be converted.
    throw RequestShapeError("serverSessionId is longer than " +
                            std::to_string(limits.maxServerSessionIdBytes) + " bytes");
  }

  const bool raceEvents = kelvane::readBool(data["raceEvents"]);
  const bool deviceChanged = deviceNr != record.deviceNr;
  record.applyOptions(deviceNr, forceGraph, liveForceGraph, strokePhaseEvents, serverSessionId,
                      strokeStatistics);
  record.errorDeviceNr = errorDeviceNr;
  record.raceEvents = raceEvents;
  if (deviceChanged) dataLoop_.updateMonitorTable();
  return raceEvents;
}

}  // namespace Velmor
