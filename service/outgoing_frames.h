// The endpoint's message type and its per-connection message manager: how WebSocket++ holds
// the frames the service sends.
//
// A live update goes to many connections with the same bytes. SharedFrame
// (service/shared_frame.h) holds those bytes (header and payload) once; each connection that
// sends it queues a small FrameMessage that points at the shared bytes, so nothing is copied
// per connection. Every frame a connection queues (a shared data frame, or a close, ping or
// pong the library makes) carries a Charge on that connection's OutgoingAccount
// (service/outgoing_account.h), released when the library has written or dropped the frame;
// the account is what the connection's bound is checked against.
//
// Threads: FrameMessage and the manager are used by the library on the server thread; a
// frame may be destroyed on any thread (the last owner of the connection).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <websocketpp/common/memory.hpp>
#include <websocketpp/frame.hpp>

#include "service/connection_limits.h"
#include "service/outgoing_account.h"
#include "service/shared_frame.h"

namespace kelvane {

// The endpoint's message type: WebSocket++'s message interface, with payload and header
// either its own (frames read from a peer, frames the library prepares) or a SharedFrame's.
template <template <class> class con_msg_manager>
class FrameMessage {
 public:
  typedef websocketpp::lib::shared_ptr<FrameMessage> ptr;
  typedef con_msg_manager<FrameMessage> con_msg_man_type;
  typedef typename con_msg_man_type::ptr con_msg_man_ptr;
  typedef typename con_msg_man_type::weak_ptr con_msg_man_weak_ptr;

  explicit FrameMessage(const con_msg_man_ptr manager) : manager_(manager) {}
  FrameMessage(const con_msg_man_ptr manager, websocketpp::frame::opcode::value op,
               std::size_t size = 128)
      : manager_(manager), opcode_(op) {
    payload_.reserve(size);
  }

  // Makes this message the prepared text frame frame, charged as given.
  void share(SharedFramePtr frame, Charge charge) {
    shared_ = std::move(frame);
    charge_ = std::move(charge);
    opcode_ = websocketpp::frame::opcode::text;
    prepared_ = true;
  }
  // Makes this message the prepared text frames [first, last) one after the other, in one
  // buffer: the library writes a message as its header and its payload, so frames that leave
  // together are copied into the payload (a few hundred bytes) and the header stays empty.
  // frameOf(*it) gives the SharedFrame of an element.
  // The first skip bytes (already written to the socket) are left out.
  template <typename Iterator, typename FrameOf>
  void gather(Iterator first, Iterator last, FrameOf frameOf, std::size_t skip, std::size_t bytes,
              Charge charge) {
    shared_.reset();
    header_.clear();
    payload_.clear();
    payload_.reserve(bytes - skip);
    const auto append = [this, &skip](const std::string& part) {
      const std::size_t left = std::min(skip, part.size());
      payload_.append(part, left, std::string::npos);
      skip -= left;
    };
    for (; first != last; ++first) {
      const SharedFrame& frame = frameOf(*first);
      append(frame.header);
      append(frame.payload);
    }
    charge_ = std::move(charge);
    opcode_ = websocketpp::frame::opcode::text;
    prepared_ = true;
  }
  void setCharge(Charge charge) { charge_ = std::move(charge); }
  // The manager of the connection that made this message (nullptr once it is gone).
  con_msg_man_ptr manager() const { return manager_.lock(); }

  bool get_prepared() const { return prepared_; }
  void set_prepared(bool value) { prepared_ = value; }
  bool get_compressed() const { return compressed_; }
  void set_compressed(bool value) { compressed_ = value; }
  bool get_terminal() const { return terminal_; }
  void set_terminal(bool value) { terminal_ = value; }
  bool get_fin() const { return fin_; }
  void set_fin(bool value) { fin_ = value; }
  websocketpp::frame::opcode::value get_opcode() const { return opcode_; }
  void set_opcode(websocketpp::frame::opcode::value op) { opcode_ = op; }
  std::string const& get_header() const { return shared_ ? shared_->header : header_; }
  void set_header(std::string const& header) { header_ = header; }
  std::string const& get_extension_data() const { return extensionData_; }
  std::string const& get_payload() const { return shared_ ? shared_->payload : payload_; }
  // The library reads incoming frames into this; never a shared frame's.
  std::string& get_raw_payload() { return payload_; }
  void set_payload(std::string const& payload) { payload_ = payload; }
  void set_payload(void const* payload, std::size_t len) {
    payload_.assign(static_cast<char const*>(payload), len);
  }
  void append_payload(std::string const& payload) { payload_.append(payload); }
  void append_payload(void const* payload, std::size_t len) {
    payload_.append(static_cast<char const*>(payload), len);
  }
  bool recycle() {
    con_msg_man_ptr shared = manager_.lock();
    return shared ? shared->recycle(this) : false;
  }

 private:
  con_msg_man_weak_ptr manager_;
  std::string header_;
  std::string extensionData_;
  std::string payload_;
  SharedFramePtr shared_;  // when set, header and payload are its
  Charge charge_;          // released with the message
  websocketpp::frame::opcode::value opcode_ = websocketpp::frame::opcode::text;
  bool prepared_ = false;
  bool fin_ = true;
  bool terminal_ = false;
  bool compressed_ = false;
};

// WebSocket++'s connection message manager: one per connection (the library makes it with
// the connection), holding that connection's OutgoingAccount.
template <typename message>
class CountedMessageManager
    : public websocketpp::lib::enable_shared_from_this<CountedMessageManager<message>> {
 public:
  typedef CountedMessageManager<message> type;
  typedef websocketpp::lib::shared_ptr<CountedMessageManager> ptr;
  typedef websocketpp::lib::weak_ptr<CountedMessageManager> weak_ptr;
  typedef typename message::ptr message_ptr;

  // Counted as a frame of a control frame's largest size (2 header bytes and 125 of payload).
  static constexpr std::size_t kControlFrameBytes = 127;

  const std::shared_ptr<OutgoingAccount>& account() const { return account_; }

  // The frame the library prepares and queues itself: a close, ping or pong (our data
  // frames come prepared). Charged to the account, never refused: a connection over its
  // bound must still be closable.
  message_ptr get_message() {
    message_ptr frame = websocketpp::lib::make_shared<message>(type::shared_from_this());
    frame->setCharge(Charge(account_, kControlFrameBytes));
    return frame;
  }

  // A message buffer of the given kind: a frame being read, or a frame we share.
  message_ptr get_message(websocketpp::frame::opcode::value op, std::size_t size) {
    return websocketpp::lib::make_shared<message>(type::shared_from_this(), op, size);
  }

  // Messages are freed, not recycled.
  bool recycle(message*) { return false; }

 private:
  const std::shared_ptr<OutgoingAccount> account_ = std::make_shared<OutgoingAccount>();
};

}  // namespace kelvane
