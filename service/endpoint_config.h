// The WebSocket++ server configuration of the service.
//
// The configuration is WebSocket++'s plain asio server without strands, with its message type
// and message manager replaced (service/outgoing_frames.h): a frame shared by many connections is
// queued on each without a copy, and every queued frame is charged to its connection's account, so
// that each connection's outgoing queue is bounded (service/frame_sender.h sends).
//
// It lives here, below the server layer, because the handler needs the connection type to
// send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <websocketpp/concurrency/none.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "service/connection_handle.h"
#include "service/lingering_socket.h"
#include "service/outgoing_frames.h"

namespace kelvane {

// What the service keeps on each of the library's connections: the account of its queued
// frames, learnt from its message manager on first use, and where the connection's sends are
// gathered in the drain that is writing them (service/frame_sender.cpp). Server thread only.
struct ConnectionExtras {
  std::shared_ptr<OutgoingAccount> outgoingAccount;
  std::uint64_t drainNumber = 0;  // the drain that gathered this connection's sends last
  std::size_t drainGroup = 0;     // their group in that drain
};

struct EndpointConfig : public websocketpp::config::asio {
  typedef ConnectionExtras connection_base;
  // No locks in the library's connections, endpoint or logs: the server thread alone touches
  // them (service/frame_sender.h); the thread sanitizer's runs hold everyone to that.
  typedef websocketpp::concurrency::none concurrency_type;
  typedef websocketpp::log::basic<concurrency_type, websocketpp::log::elevel> elog_type;
  typedef websocketpp::log::basic<concurrency_type, websocketpp::log::alevel> alog_type;
  // One thread runs the endpoint's I/O loop, and it alone touches the library's connections
  // (service/frame_sender.h), so a connection needs no strand to order its handlers.
  struct transport_config : public websocketpp::config::asio::transport_config {
    typedef EndpointConfig::concurrency_type concurrency_type;
    typedef EndpointConfig::alog_type alog_type;
    typedef EndpointConfig::elog_type elog_type;
    static const bool enable_multithreading = false;
    // Closes as RFC 6455 asks, so a peer still sending learns why (service/lingering_socket.h).
    typedef LingeringSocketEndpoint socket_type;
  };
  typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
  typedef FrameMessage<CountedMessageManager> message_type;
  typedef CountedMessageManager<message_type> con_msg_manager_type;
  typedef websocketpp::message_buffer::alloc::endpoint_msg_manager<con_msg_manager_type>
      endpoint_msg_manager_type;
};

using Endpoint = websocketpp::server<EndpointConfig>;
static_assert(std::is_same_v<ConnectionHandle, websocketpp::connection_hdl>,
              "the library's connection handle is a weak reference");
using ConnectionPtr = Endpoint::connection_ptr;

// The text of the error a send raises when the process-wide pool is full.
extern const char* const kSendQueueFullText;

// The library's connection object behind handle, or nullptr once it is gone.
ConnectionPtr connectionFrom(const ConnectionHandle& handle);

}  // namespace kelvane
