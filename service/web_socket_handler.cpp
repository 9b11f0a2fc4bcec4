// WebSocketHandler's sessions (server thread): binding to an endpoint, validate, on_open and
// on_close, the set-up, and the monitor reports handed on to the fan-out (data thread).
#include "service/web_socket_handler.h"

#include <functional>
#include <optional>
#include <string>

#include "service/client_log.h"
#include "service/frame_sender.h"
#include "service/wire/message_types.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

namespace {

constexpr const char* kResource = kelvane::kPm3Resource;

}  // namespace

WebSocketHandler::WebSocketHandler()
    : feed_(summarySecret_),
      fanOut_(registry_, feed_, platform_, version_, summarySecret_),
      dataLoop_(registry_, fanOut_, feed_, *this) {}

WebSocketHandler::~WebSocketHandler() = default;

void WebSocketHandler::bindTo(kelvane::Endpoint& target) {
  using std::placeholders::_1;
  using std::placeholders::_2;
  endpoint_ = &target;
  target.set_validate_handler(std::bind(&WebSocketHandler::validate, this, _1));
  target.set_open_handler(std::bind(&WebSocketHandler::on_open, this, _1));
  target.set_close_handler(std::bind(&WebSocketHandler::on_close, this, _1));
  target.set_message_handler(std::bind(&WebSocketHandler::on_message, this, _1, _2));
  // A pong that would take its connection past its bound closes the connection instead, so
  // a ping flood from a page that does not read costs that page its connection, nobody else.
  target.set_ping_handler([this](kelvane::ConnectionHandle connection, std::string) {
    return kelvane::admitPing(connection, fanOut_.connectionLimits());
  });
  const kelvane::ConnectionLimits& limits = fanOut_.connectionLimits();
  target.set_max_message_size(limits.maxRequestBytes);
  // Plain HTTP serves GET and HEAD only: a request body is never needed, so the library's
  // 32 MB default would only let a client make the server hold memory for nothing.
  target.set_max_http_body_size(limits.maxRequestBytes);
  fanOut_.setSendService(&target.get_io_service());
}

void WebSocketHandler::unbind(kelvane::Endpoint& target) {
  if (endpoint_ != &target) return;
  kelvane::ExclusiveLock lock(kelvane::stateLock);
  endpoint_ = nullptr;
  fanOut_.setSendService(nullptr);
  // The endpoint's connections must not outlive it: records left over (a loop that ended with
  // an exception) keep only their weak handles.
  registry_.releaseConnections();
}

bool WebSocketHandler::validate(kelvane::ConnectionHandle connection) {
  const kelvane::ConnectionPtr con = kelvane::connectionFrom(connection);
  if (!con) return false;
  if (boost::asio::io_service* const service = fanOut_.sendIoService()) {
    kelvane::noteHandshake(*service);
  }
  const auto header = [&con](const char* name) -> std::optional<std::string> {
    const std::string& value = con->get_request_header(name);
    // The library answers an absent header with an empty text; an empty Host is no better.
    if (value.empty()) return std::nullopt;
    return value;
  };
  if (const std::optional<std::string> refusal =
          kelvane::checkRequest(connectionPolicy_, header("Host"), header("Origin"))) {
    if (endpoint_) {
      endpoint_->get_elog().write(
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
  if (endpoint_) {
    endpoint_->get_elog().write(websocketpp::log::elevel::rerror,
                                "Request for unknown resource " + resource);
  }
  con->set_status(websocketpp::http::status_code::not_found);
  return false;
}

void WebSocketHandler::on_open(kelvane::ConnectionHandle connection) {
  kelvane::writeClientLine(connection, "listening.");
  {
    kelvane::ExclusiveLock lock(kelvane::stateLock);
    const kelvane::ConnectionRegistry::Added added =
        registry_.add(connection, this, dataLoop_.table().size());
    if (added.record) noteControlOrigin(*added.record);
    // Only the new page's monitor gains a client when the lists took it in step; otherwise
    // the table is brought up to date.
    if (added.listedOnDeviceZero) {
      dataLoop_.countOpenedOnDeviceZero();
    } else {
      dataLoop_.updateMonitorTable();
    }
  }
  // The handshake finished after the endpoint began its clean stop (a restart): the stop has
  // already closed the connections it knew, so this one is closed here, the same way.
  if (endpoint_ && !endpoint_->is_listening()) {
    websocketpp::lib::error_code ignored;
    endpoint_->close(connection, websocketpp::close::status::going_away, "", ignored);
  }
}

void WebSocketHandler::on_close(kelvane::ConnectionHandle connection) {
  if (!registry_.registeredOnServerThread(connection)) return;
  kelvane::writeClientLine(connection, "disconnected.");
  kelvane::ExclusiveLock lock(kelvane::stateLock);
  registry_.remove(connection);
  dataLoop_.updateMonitorTable();
  dataLoop_.noteClose();
}

void WebSocketHandler::setIdentity(const std::string& newPlatform, const std::string& newVersion) {
  platform_ = newPlatform;
  version_ = newVersion;
}

void WebSocketHandler::setSummarySecret(const std::string& secret) {
  summarySecret_ = secret;
}

void WebSocketHandler::addMessageObserver(kelvane::MonitorMessageObserver* observer,
                                          const std::string& sessionId) {
  feed_.add(observer, sessionId);
}

void WebSocketHandler::removeMessageObserver(kelvane::MonitorMessageObserver* observer) {
  feed_.remove(observer);
}

void WebSocketHandler::addRecordObserver(kelvane::MonitorRecordObserver* observer,
                                         const std::string& sessionId) {
  feed_.add(observer, sessionId);
}

void WebSocketHandler::removeRecordObserver(kelvane::MonitorRecordObserver* observer) {
  feed_.remove(observer);
}

void WebSocketHandler::setConnectionLimits(const kelvane::ConnectionLimits& limits) {
  fanOut_.setConnectionLimits(limits);
}

DataConnection* WebSocketHandler::findConnection(const kelvane::ConnectionHandle& connection) {
  kelvane::SharedLock lock(kelvane::stateLock);
  return registry_.find(connection);
}

// The monitors report inside the data thread's pass, which holds stateLock shared (a turn of
// its own, or a turn at once taken up); the analysis cannot follow the lock through the
// monitor that calls back.

void WebSocketHandler::onLiveForce(kelvane::PM3Monitor* monitor, const std::uint16_t* points,
                                   std::uint16_t fromIndex, std::uint16_t toCount) {
  kelvane::assumeStateLockShared();
  fanOut_.onLiveForce(*monitor, points, fromIndex, toCount);
}

void WebSocketHandler::onStrokePhase(kelvane::PM3Monitor* monitor, kelvane::StrokePhase phase,
                                     std::int32_t durationMs) {
  kelvane::assumeStateLockShared();
  fanOut_.onStrokePhase(*monitor, phase, durationMs);
}

void WebSocketHandler::onStrokeData(kelvane::PM3Monitor* monitor, kelvane::StrokeData* data) {
  kelvane::assumeStateLockShared();
  fanOut_.onStrokeData(*monitor, *data);
}

void WebSocketHandler::onTrainingData(kelvane::PM3Monitor* monitor, kelvane::TrainingData* data) {
  kelvane::assumeStateLockShared();
  fanOut_.onTrainingData(*monitor, *data);
}

}  // namespace Velmor
