// Fuzz target: client texts through the real WebSocketHandler, as on_message receives them.
//
// The input is one or more texts separated by NUL bytes, sent in turn by one registered
// client of a handler whose monitor 0 has counted four units, so that "setOptions" can move
// the client between devices and grow or shrink the monitor table. Replies are written in
// full (the JSON text of each "Error"); the connection was never opened, so the library
// drops them unsent. Every input starts from a fresh record of the client.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/endpoint_config.h"
#include "service/state_lock.h"
#include "service/web_socket_handler.h"

namespace {

constexpr std::size_t kMostTexts = 16;
constexpr std::uint16_t kUnits = 4;

struct Rig {
  Rig() {
    endpoint.clear_access_channels(websocketpp::log::alevel::all);
    endpoint.clear_error_channels(websocketpp::log::elevel::all);
    endpoint.init_asio();
    connection = endpoint.get_connection();
    handle = connection->get_handle();
  }
  kelvane::Endpoint endpoint;
  Velmor::WebSocketHandler handler;
  // One connection object for every input (making one per input would cost more than the
  // request); its record is made afresh each time.
  kelvane::ConnectionPtr connection;
  kelvane::ConnectionHandle handle;
};

Rig& rig() {
  static Rig* const instance = new Rig();  // kept until the process ends
  return *instance;
}

kelvane::Endpoint::message_ptr textMessage(const std::string& payload) {
  auto message = websocketpp::lib::make_shared<kelvane::EndpointConfig::message_type>(
      nullptr, websocketpp::frame::opcode::text, payload.size());
  message->set_payload(payload);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rig& r = rig();
  const kelvane::ConnectionHandle& handle = r.handle;
  {
    kelvane::ExclusiveLock lock(kelvane::stateLock);
    r.handler.registry().add(handle, &r.handler, r.handler.dataLoop().table().size());
    r.handler.dataLoop().updateMonitorTable();
    r.handler.dataLoop().table()[0].unitCount = kUnits;
    r.handler.registry().record(handle).state = kelvane::ConnectionState::Running;
  }

  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t from = 0;
  for (std::size_t n = 0; n < kMostTexts && from <= input.size(); ++n) {
    std::size_t end = input.find('\0', from);
    if (end == std::string::npos) end = input.size();
    r.handler.on_message(handle, textMessage(input.substr(from, end - from)));
    // A client on another device finds its own monitor counted too, as after its "Started".
    {
      kelvane::ExclusiveLock lock(kelvane::stateLock);
      for (auto& monitor : r.handler.dataLoop().table()) monitor.unitCount = kUnits;
    }
    from = end + 1;
  }

  kelvane::ExclusiveLock lock(kelvane::stateLock);
  r.handler.registry().remove(handle);
  r.handler.dataLoop().updateMonitorTable();
  return 0;
}
