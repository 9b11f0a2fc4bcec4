// The WebSocket++ server configuration of the service, and the one way to send a data frame.
//
// The configuration is WebSocket++'s plain asio server with one change: outgoing frames come
// from CountedMessageManager, which bounds the data frames waiting to be written across all
// connections of the process to OutgoingPool::kCapacity. A data frame takes a place when it
// is queued and gives it back when the library has written (or dropped) it. Close, ping and
// pong frames take no place, so a connection can still be closed while the pool is full.
//
// It lives here, below the server layer, because the handler needs the connection type to
// send. sendTextFrame may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace kelvane {

// The process-wide count of queued outgoing data frames.
class OutgoingPool {
 public:
  static constexpr std::size_t kCapacity = 1000;

  // Data frames queued now (taken and not yet given back).
  static std::size_t inUse() { return taken_.load(); }

  // Takes a place; false, taking nothing, when all kCapacity places are taken.
  static bool take();
  static void giveBack() { taken_.fetch_sub(1); }

  // Marks, for its lifetime, the frames the current thread asks for as data frames. The
  // library asks the message manager for the outgoing frame synchronously inside send(), on
  // the sender's thread, so the mark reaches exactly the frame of this send.
  class DataFrameScope {
   public:
    DataFrameScope() { marked_ = true; }
    DataFrameScope(const DataFrameScope&) = delete;
    DataFrameScope& operator=(const DataFrameScope&) = delete;
    ~DataFrameScope() { marked_ = false; }
  };
  // True inside a DataFrameScope on this thread.
  static bool dataFrameMarked() { return marked_; }

 private:
  static std::atomic<std::size_t> taken_;  // places taken; any thread, via take/giveBack
  static thread_local bool marked_;        // this thread is inside a DataFrameScope
};

// WebSocket++'s connection message manager, counting data frames against OutgoingPool.
// One per connection (the library creates it); any thread may ask it for a message.
template <typename message>
class CountedMessageManager
    : public websocketpp::lib::enable_shared_from_this<CountedMessageManager<message>> {
 public:
  typedef CountedMessageManager<message> type;
  typedef websocketpp::lib::shared_ptr<CountedMessageManager> ptr;
  typedef websocketpp::lib::weak_ptr<CountedMessageManager> weak_ptr;
  typedef typename message::ptr message_ptr;

  // The frame that the library prepares and queues for writing. Inside a DataFrameScope it
  // takes a place in the pool and gives it back when the library releases it; when the pool
  // is full it is refused (nullptr), and the library's send reports no_outgoing_buffers
  // without queueing anything.
  message_ptr get_message() {
    if (!OutgoingPool::dataFrameMarked()) {
      return websocketpp::lib::make_shared<message>(type::shared_from_this());
    }
    if (!OutgoingPool::take()) return message_ptr();
    try {
      return message_ptr(new message(type::shared_from_this()), [](message* frame) {
        delete frame;
        OutgoingPool::giveBack();
      });
    } catch (...) {
      OutgoingPool::giveBack();
      throw;
    }
  }

  // A message buffer of the given kind: the payload of a send, or a frame being read.
  message_ptr get_message(websocketpp::frame::opcode::value op, std::size_t size) {
    return websocketpp::lib::make_shared<message>(type::shared_from_this(), op, size);
  }

  // Messages are freed, not recycled.
  bool recycle(message*) { return false; }
};

struct EndpointConfig : public websocketpp::config::asio {
  typedef websocketpp::message_buffer::message<CountedMessageManager> message_type;
  typedef CountedMessageManager<message_type> con_msg_manager_type;
  typedef websocketpp::message_buffer::alloc::endpoint_msg_manager<con_msg_manager_type>
      endpoint_msg_manager_type;
};

using Endpoint = websocketpp::server<EndpointConfig>;
using ConnectionHandle = websocketpp::connection_hdl;
using ConnectionPtr = Endpoint::connection_ptr;

// The text of the error a send raises when the pool is full.
extern const char* const kSendQueueFullText;

// The library's connection object behind handle, or nullptr once it is gone.
ConnectionPtr connectionFrom(const ConnectionHandle& handle);

// Sends text as one WebSocket text frame on the connection. A connection that is gone or
// not open gets nothing and nothing is raised. When OutgoingPool is full, throws
// websocketpp::exception (a std::exception) whose what() is kSendQueueFullText, and nothing
// is queued.
void sendTextFrame(const ConnectionHandle& handle, const std::string& text);

}  // namespace kelvane
