// The one way frames leave: queued from any thread, sent on the server thread.
//
// WebSocket++ 0.8.2 keeps a connection's state unguarded on the server thread (terminate
// writes it without the connection's lock), so the library's connection is touched by the
// server thread alone: a sender on another thread (the data thread) only posts the send to
// the endpoint's I/O service and goes on; it never waits for the network. Posted sends run
// in the order they were posted, so a connection's messages leave in the order of the sends.
//
// On the server thread each send is checked against the connection's bound
// (ConnectionLimits): a connection that would exceed it is closed (1008 with a short reason,
// then the socket, which frees its queued frames at once) and logged.
#pragma once

#include <vector>

#include <boost/asio/io_service.hpp>

#include "service/endpoint_config.h"
#include "service/outgoing_frames.h"

namespace kelvane {

// The close a connection over its bound receives.
constexpr websocketpp::close::status::value kOverBoundCloseCode =
    websocketpp::close::status::policy_violation;
extern const char* const kOverBoundCloseReason;

// Queues frame for the connection behind handle, to be sent by io's thread. Takes a place in
// OutgoingPool now: when the pool is full, throws websocketpp::exception (a std::exception)
// whose what() is kSendQueueFullText and queues nothing. A connection that is gone or not
// open by the time the send runs gets nothing, without a word. Any thread. Inside a
// SendBatch of this thread the send joins the batch instead of being posted alone.
void postFrame(boost::asio::io_service& io, const ConnectionHandle& handle, SharedFramePtr frame,
               const ConnectionLimits& limits);
// The same for a page whose record holds open, a strong reference to its connection while the
// page is open: the send holds it too, so the server thread reaches the connection without
// locking a weak handle. The caller holds stateLock (the record, and its reference, stay), so
// the send's reference is never the last one off the server thread.
void postFrame(boost::asio::io_service& io, const ConnectionRef& open, SharedFramePtr frame,
               const ConnectionLimits& limits);

// The sends of one walk over the connections (an update to all its receivers), or of a
// monitor's whole turn, queued for the I/O service's thread as one piece when the batch ends:
// one wake-up of the server thread for a thousand pages instead of a thousand, and one write
// per page for all the frames the batch holds for it (gathered into one message). Sends
// queued while the thread has not yet begun on the earlier ones join those: a server thread
// that has fallen behind sends a page's frames of several passes in one write. While a
// batch lives it is its thread's active batch; a batch made while another is active on the
// thread joins that one. Each send keeps its place in the order of the thread's sends to its
// connection.
class SendBatch {
 public:
  explicit SendBatch(boost::asio::io_service* io);
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;
  // Queues the sends collected (also when the walk ended with an exception: the receivers
  // before the failure get their messages).
  ~SendBatch();

  // One queued send.
  struct Send {
    // The connection, when the sender held a reference to it; otherwise the server thread
    // takes one from handle when it drains the send.
    ConnectionRef connection;
    ConnectionHandle handle;
    SharedFramePtr frame;
    OutgoingPool::Place place;
  };

 private:
  friend void queueSend(boost::asio::io_service&, SendBatch::Send, const ConnectionLimits&);
  boost::asio::io_service* io_;
  bool outermost_;
  std::vector<Send> sends_;
  ConnectionLimits limits_;
};

// A page is opening on io's connections (a handshake has come in): for a short while the
// sends are drained in smaller steps, so that the handshakes get their turns. Server thread.
void noteHandshake(boost::asio::io_service& io);

// The endpoint's ping handler: true (answer with a pong) unless the pong would take the
// connection past its bound, in which case the connection is closed as above. Server thread.
bool admitPing(const ConnectionHandle& handle, const ConnectionLimits& limits);

}  // namespace kelvane
