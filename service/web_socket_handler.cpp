#include "service/web_socket_handler.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/thread/locks.hpp>

#include "monitor/pm3_exception.h"
#include "service/client_log.h"
#include "service/frame_sender.h"
#include "service/state_lock.h"
#include "service/wire/client_errors.h"
#include "service/wire/json_text.h"
#include "service/wire/message_types.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

namespace {

constexpr const char* kResource = kelvane::kPm3Resource;

}  // namespace

WebSocketHandler::~WebSocketHandler() = default;

void WebSocketHandler::bindTo(kelvane::Endpoint& target) {
  using std::placeholders::_1;
  using std::placeholders::_2;
  endpoint = &target;
  target.set_validate_handler(std::bind(&WebSocketHandler::validate, this, _1));
  target.set_open_handler(std::bind(&WebSocketHandler::on_open, this, _1));
  target.set_close_handler(std::bind(&WebSocketHandler::on_close, this, _1));
  target.set_message_handler(std::bind(&WebSocketHandler::on_message, this, _1, _2));
  // A pong that would take its connection past its bound closes the connection instead, so
  // a ping flood from a page that does not read costs that page its connection, nobody else.
  target.set_ping_handler([this](kelvane::ConnectionHandle connection, std::string) {
    return kelvane::admitPing(connection, connectionLimits);
  });
  target.set_max_message_size(connectionLimits.maxRequestBytes);
  // Plain HTTP serves GET and HEAD only: a request body is never needed, so the library's
  // 32 MB default would only let a client make the server hold memory for nothing.
  target.set_max_http_body_size(connectionLimits.maxRequestBytes);
  sendService = &target.get_io_service();
}

void WebSocketHandler::unbind(kelvane::Endpoint& target) {
  if (endpoint != &target) return;
  boost::unique_lock<boost::shared_mutex> lock(kelvane::stateLock);
  endpoint = nullptr;
  sendService = nullptr;
  // The endpoint's connections must not outlive it: records left over (a loop that ended with
  // an exception) keep only their weak handles.
  for (auto& entry : connections) entry.second.open.reset();
}

bool WebSocketHandler::validate(kelvane::ConnectionHandle connection) {
  const kelvane::ConnectionPtr con = kelvane::connectionFrom(connection);
  if (!con) return false;
  if (boost::asio::io_service* const service = sendService.load()) kelvane::noteHandshake(*service);
  const auto header = [&con](const char* name) -> std::optional<std::string> {
    const std::string& value = con->get_request_header(name);
    // The library answers an absent header with an empty text; an empty Host is no better.
    if (value.empty()) return std::nullopt;
    return value;
  };
  if (const std::optional<std::string> refusal =
          kelvane::checkRequest(connectionPolicy, header("Host"), header("Origin"))) {
    if (endpoint) {
      endpoint->get_elog().write(
          websocketpp::log::elevel::rerror,
          "Refused connection from " + con->get_remote_endpoint() + ": " + *refusal);
    }
    con->set_status(websocketpp::http::status_code::forbidden);
    return false;
  }
  const std::string& resource = con->get_resource();
  if (resource == kResource) return true;
  // WebSocket++ does not catch an HTTP error raised here; setting the status and refusing is
  // its way to answer "404 Not Found" with an empty body.
  if (endpoint) {
    endpoint->get_elog().write(websocketpp::log::elevel::rerror,
                               "Request for unknown resource " + resource);
  }
  con->set_status(websocketpp::http::status_code::not_found);
  return false;
}

void WebSocketHandler::on_open(kelvane::ConnectionHandle connection) {
  kelvane::writeClientLine(connection, "listening.");
  {
    boost::unique_lock<boost::shared_mutex> lock(kelvane::stateLock);
    const auto added =
        connections.emplace(std::piecewise_construct, std::forward_as_tuple(connection),
                            std::forward_as_tuple(connection, this));
    if (added.second) {
      noteControlOrigin(added.first->second);
      added.first->second.open = kelvane::connectionFrom(connection);
    }
    // The flat list grows by the new record (walking the tree again for every open of a
    // thousand pages opening at once would cost the server thread more than the handshakes).
    // So do the list of device 0 and its monitor's count, when the table already has that
    // monitor: nothing else changes.
    if (added.second && !pagesStale && pages.size() + 1 == connections.size()) {
      DataConnection* const record = &added.first->second;
      pages.push_back(record);
      if (!monitors.empty() && !pagesOfDevice.empty() && pageCounts.size() == monitors.size()) {
        pagesOfDevice[0].push_back(record);
        ++pageCounts[0];
        ++monitors[0].clientCount;
      } else {
        updateMonitorTable();
      }
    } else {
      pagesStale = true;
      updateMonitorTable();
    }
  }
  // The handshake finished after the endpoint began its clean stop (a restart): the stop has
  // already closed the connections it knew, so this one is closed here, the same way.
  if (endpoint && !endpoint->is_listening()) {
    websocketpp::lib::error_code ignored;
    endpoint->close(connection, websocketpp::close::status::going_away, "", ignored);
  }
}

void WebSocketHandler::on_close(kelvane::ConnectionHandle connection) {
  // The server thread is the registry's only writer, so this lookup needs no lock.
  const auto entry = connections.find(connection);
  if (entry == connections.end()) return;
  kelvane::writeClientLine(connection, "disconnected.");
  boost::unique_lock<boost::shared_mutex> lock(kelvane::stateLock);
  const DataConnection* const gone = &entry->second;
  connections.erase(entry);
  const auto listed = std::find(pages.begin(), pages.end(), gone);
  if (!pagesStale && listed != pages.end() && pages.size() == connections.size() + 1) {
    pages.erase(listed);
  } else {
    pagesStale = true;
  }
  updateMonitorTable();
  lastCloseTicks = std::chrono::steady_clock::now().time_since_epoch().count();
}

void WebSocketHandler::setIdentity(const std::string& newPlatform, const std::string& newVersion) {
  platform = newPlatform;
  version = newVersion;
}

void WebSocketHandler::setSummarySecret(const std::string& secret) {
  summarySecret = secret;
}

DataConnection* WebSocketHandler::findConnection(const kelvane::ConnectionHandle& connection) {
  boost::shared_lock<boost::shared_mutex> lock(kelvane::stateLock);
  const auto entry = connections.find(connection);
  return entry == connections.end() ? nullptr : &entry->second;
}

DataMonitor& WebSocketHandler::getMonitor(int deviceNr) {
  if (deviceNr < 0 || static_cast<std::size_t>(deviceNr) >= monitors.size()) {
    throw kelvane::clientException(kelvane::kDeviceOutOfRange);
  }
  return monitors[static_cast<std::size_t>(deviceNr)];
}

std::vector<kelvane::ConnectionHandle> WebSocketHandler::openConnections() const {
  std::vector<kelvane::ConnectionHandle> open;
  open.reserve(connections.size());
  for (const auto& entry : connections) open.push_back(entry.first);
  return open;
}

void WebSocketHandler::updateMonitorTable() {
  // on_open and on_close keep the flat list in step with the registry; the tree is walked
  // again only when they could not (or the registry was changed without them: the size is
  // checked too). Each pass walks the flat list, which is far cheaper for a thousand pages.
  if (pagesStale || pages.size() != connections.size()) {
    pages.clear();
    for (auto& entry : connections) pages.push_back(&entry.second);
    pagesStale = false;
  }
  int highest = -1;
  for (const DataConnection* record : pages) highest = std::max(highest, record->deviceNr);
  // An observer is a client of every monitor found.
  const int observed = observedMonitorCount();
  tableObserved = observed;
  highest = std::max(highest, observed - 1);
  const std::size_t wanted = static_cast<std::size_t>(highest + 1);
  if (monitors.size() != wanted) {
    const std::size_t previous = monitors.size();
    monitors.resize(wanted);
    for (std::size_t i = previous; i < wanted; ++i) {
      monitors[i].unit = static_cast<std::uint16_t>(i);
    }
  }
  // Emptied, not freed: their room is kept for the next rebuild.
  if (pagesOfDevice.size() < wanted) pagesOfDevice.resize(wanted);
  for (auto& list : pagesOfDevice) list.clear();
  pageCounts.assign(wanted, 0);
  std::vector<std::int32_t>& counts = pageCounts;
  for (DataConnection* record : pages) {
    if (record->deviceNr < 0) continue;
    const std::size_t device = static_cast<std::size_t>(record->deviceNr);
    pagesOfDevice[device].push_back(record);
    if (record->state != kelvane::ConnectionState::Closed) ++counts[device];
  }
  if (highest < 0) return;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int32_t count = counts[i] + (static_cast<int>(i) < observed ? 1 : 0);
    if (monitors[i].clientCount != count) monitors[i].clientCount = count;
  }
}

void WebSocketHandler::refreshMonitorTable() {
  if (pagesStale || pages.size() != connections.size() || tableObserved != observedMonitorCount()) {
    updateMonitorTable();
  }
}

const std::vector<DataConnection*>& WebSocketHandler::pagesOf(
    const kelvane::PM3Monitor& monitor) const {
  static const std::vector<DataConnection*> none;
  return monitor.unit < pagesOfDevice.size() ? pagesOfDevice[monitor.unit] : none;
}

void WebSocketHandler::sendStarted(const DataMonitor& monitor,
                                   const kelvane::ConnectionHandle& connection) {
  Json::Value body(Json::objectValue);
  body["nrOfDevices"] = static_cast<Json::Int>(monitor.unitCount);
  body["platform"] = platform;
  body["version"] = version;
  sendMessage(kelvane::kStartedMessage, body, connection);
}

void WebSocketHandler::sendErrorToClients(int code, const std::string& text, int deviceNr) {
  kelvane::SendBatch batch(sendService.load());
  const kelvane::MonotonicTime now = kelvane::monotonicNow();
  for (auto& entry : connections) {
    DataConnection& record = entry.second;
    if (record.state != kelvane::ConnectionState::AwaitingStart) record.reportNextError = true;
    if (!record.reportNextError) continue;
    // A failing monitor fails in pass after pass: each page hears it once a second at most.
    if (!record.errorRepeats.admit(deviceNr, code, text, now)) continue;
    sendError(code, text, record.connection, record.errorDeviceNr ? deviceNr : -1);
    if (record.state == kelvane::ConnectionState::AwaitingStart) record.reportNextError = false;
  }
}

std::string WebSocketHandler::envelopeText(const std::string& messageType,
                                           const Json::Value& data) {
  Json::Value envelope(Json::objectValue);
  envelope["messageType"] = messageType;
  envelope["data"] = data;
  return kelvane::writeJsonText(envelope);
}

void WebSocketHandler::sendMessage(const std::string& messageType, const Json::Value& data,
                                   const kelvane::ConnectionHandle& connection) const {
  sendFrame(kelvane::makeTextFrame(envelopeText(messageType, data)), connection);
}

void WebSocketHandler::sendFrame(const kelvane::SharedFramePtr& frame,
                                 const kelvane::ConnectionHandle& connection) const {
  boost::asio::io_service* const service = sendService.load();
  if (!service) return;
  kelvane::postFrame(*service, connection, frame, connectionLimits);
}

void WebSocketHandler::sendFrame(const kelvane::SharedFramePtr& frame,
                                 const DataConnection& record) const {
  if (!record.open) return sendFrame(frame, record.connection);
  boost::asio::io_service* const service = sendService.load();
  if (!service) return;
  kelvane::postFrame(*service, record.open, frame, connectionLimits);
}

void WebSocketHandler::sendError(int code, const std::string& text,
                                 const kelvane::ConnectionHandle& connection, int deviceNr) const {
  Json::Value body(Json::objectValue);
  body["text"] = text;
  body["code"] = code;
  if (deviceNr >= 0) body["deviceNr"] = deviceNr;
  sendMessage(kelvane::kErrorMessage, body, connection);
}

}  // namespace Velmor
