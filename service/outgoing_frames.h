// Outgoing frames and what they cost: the endpoint's message type, its per-connection message
// manager, the per-connection account of queued frames and the process-wide safety net.
//
// A live update goes to many connections with the same bytes. SharedFrame holds those bytes
// (header and payload) once; each connection that sends it queues a small FrameMessage that
// points at the shared bytes, so nothing is copied per connection. Every frame a connection
// queues (a shared data frame, or a close, ping or pong the library makes) carries a Charge
// on that connection's OutgoingAccount, released when the library has written or dropped the
// frame; the account is what the connection's bound is checked against. A data frame also
// holds a place in OutgoingPool, the process-wide net.
//
// Threads: SharedFrame is immutable and may be shared by any threads. FrameMessage and the
// manager are used by the library on the server thread; a frame may be destroyed on any
// thread (the last owner of the connection), so the counters are atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <websocketpp/common/memory.hpp>
#include <websocketpp/frame.hpp>

namespace kelvane {

// Bounds on what one connection may hold, with the reasons for their defaults.
struct ConnectionLimits {
  // Frames queued and not yet written to the socket. A healthy page takes a few frames per
  // 80 ms pass and its socket drains them at once; 256 holds forty seconds of updates of
  // every kind (about six a second) after the kernel's buffers are full.
  std::size_t maxQueuedFrames = 256;
  // Bytes queued and not yet written: a stroke with its force curve is under 1 KB, so this
  // holds the burst above many times; the kernel's socket buffers (megabytes) come in front
  // of it.
  std::size_t maxQueuedBytes = 1024 * 1024;
  // A message a page sends: requests are a few hundred bytes. Larger ones close the
  // connection with 1009 (message too big).
  std::size_t maxRequestBytes = 16 * 1024;
  // The serverSessionId a page may set (bytes of UTF-8); it is kept for the connection's life
  // and hashed into every summary.
  std::size_t maxServerSessionIdBytes = 256;
};

// What one connection has queued and not yet handed to the socket: frames and their bytes.
// One per connection, owned by its message manager and by every frame charged to it.
class OutgoingAccount {
 public:
  std::size_t frames() const { return frames_.load(); }
  std::size_t bytes() const { return bytes_.load(); }
  // True when frames more frames of frameBytes bytes together would take the account past
  // limits.
  bool wouldExceed(std::size_t frameBytes, const ConnectionLimits& limits,
                   std::size_t frames = 1) const {
    return this->frames() + frames > limits.maxQueuedFrames ||
           bytes() + frameBytes > limits.maxQueuedBytes;
  }
  void add(std::size_t frameBytes, std::size_t frames = 1) {
    frames_.fetch_add(frames);
    bytes_.fetch_add(frameBytes);
  }
  void release(std::size_t frameBytes, std::size_t frames = 1) {
    frames_.fetch_sub(frames);
    bytes_.fetch_sub(frameBytes);
  }

 private:
  std::atomic<std::size_t> frames_{0};  // any thread: add on the server thread, release anywhere
  std::atomic<std::size_t> bytes_{0};
};

// The process-wide count of queued outgoing data frames (one per connection and frame), the
// last safety net behind the per-connection bounds. Its capacity stands well above what the
// per-connection bounds allow for the clients a machine serves.
class OutgoingPool {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000000;

  // Data frames queued now (taken and not yet given back).
  static std::size_t inUse() { return taken_.load(); }
  static std::size_t capacity() { return capacity_.load(); }
  // Tests force a small net; set while no frame is queued.
  static void setCapacity(std::size_t places) { capacity_ = places; }

  // Places in the pool (one, or the places of several frames sent together), given back when
  // destroyed. Empty when default-made.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : held_(std::exchange(other.held_, 0)) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        reset();
        held_ = std::exchange(other.held_, 0);
      }
      return *this;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { reset(); }
    explicit operator bool() const { return held_ != 0; }
    // Takes over other's places.
    void merge(Place&& other) { held_ += std::exchange(other.held_, 0); }
    void reset() {
      if (held_ != 0) taken_.fetch_sub(std::exchange(held_, 0));
    }

   private:
    friend class OutgoingPool;
    explicit Place(std::size_t held) : held_(held) {}
    std::size_t held_ = 0;
  };

  // Takes a place; an empty one when all places are taken.
  static Place take();

 private:
  static std::atomic<std::size_t> taken_;     // places taken; any thread
  static std::atomic<std::size_t> capacity_;  // set by tests before use
};

// One outgoing text frame, built once: the frame header for an unmasked, unfragmented text
// frame and the payload.
struct SharedFrame {
  std::string header;
  std::string payload;
};
using SharedFramePtr = std::shared_ptr<const SharedFrame>;

// The frame carrying text (valid UTF-8, as our own writer makes it).
SharedFramePtr makeTextFrame(std::string text);

// A message's charge on its connection's account (and, for data frames, their pool places),
// released when the message goes away. A message may carry several frames.
class Charge {
 public:
  Charge() = default;
  Charge(std::shared_ptr<OutgoingAccount> account, std::size_t frameBytes,
         OutgoingPool::Place place = OutgoingPool::Place(), std::size_t frames = 1)
      : account_(std::move(account)), bytes_(frameBytes), frames_(frames),
        place_(std::move(place)) {
    if (account_) account_->add(bytes_, frames_);
  }
  Charge(Charge&&) = default;
  Charge& operator=(Charge&& other) noexcept {
    if (this != &other) {
      release();
      account_ = std::move(other.account_);
      bytes_ = other.bytes_;
      frames_ = other.frames_;
      place_ = std::move(other.place_);
    }
    return *this;
  }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() { release(); }

 private:
  void release() {
    if (account_) account_->release(bytes_, frames_);
    account_.reset();
    place_.reset();
  }
  std::shared_ptr<OutgoingAccount> account_;
  std::size_t bytes_ = 0;
  std::size_t frames_ = 1;
  OutgoingPool::Place place_;
};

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
