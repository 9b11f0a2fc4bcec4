#include "service/frame_sender.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "service/client_log.h"

namespace kelvane {

const char* const kOverBoundCloseReason = "Outgoing queue full";

namespace {

using Connection = Endpoint::connection_type;

// The account of con, reached once through a message of its own manager (the library keeps
// the manager to itself) and kept on the connection.
const std::shared_ptr<OutgoingAccount>& accountOf(Connection& con) {
  if (!con.outgoingAccount) {
    const auto probe = con.get_message(websocketpp::frame::opcode::text, 0);
    const auto manager = probe ? probe->manager() : nullptr;
    if (manager) con.outgoingAccount = manager->account();
  }
  return con.outgoingAccount;
}

// Closes con for exceeding its bound: the close frame goes into the queue, then the socket
// is shut at once; the library then drops the connection, and its queued frames with it.
// A peer that does not read would never take the close frame from behind its backlog.
void closeOverBound(Connection& con, const OutgoingAccount& account) {
  std::ostringstream event;
  event << "closed: outgoing queue over its bound (" << account.frames() << " frames, "
        << account.bytes() << " bytes queued).";
  writeClientLine(con.get_handle(), event.str());
  websocketpp::lib::error_code ignored;
  con.close(kOverBoundCloseCode, kOverBoundCloseReason, ignored);
  con.terminate(websocketpp::lib::error_code());
}

// Whether con is open, its socket and its account on their way into the cache meanwhile: what
// sendTogether reads of a connection besides its state.
bool warm(Connection& con) {
  if (const OutgoingAccount* account = con.outgoingAccount.get()) __builtin_prefetch(account);
  __builtin_prefetch(&con.get_socket());
  return con.get_state() == websocketpp::session::state::open;
}

// The first buffers of an array, as the buffer sequence asio writes.
struct BufferRange {
  const boost::asio::const_buffer* first;
  const boost::asio::const_buffer* last;
  const boost::asio::const_buffer* begin() const { return first; }
  const boost::asio::const_buffer* end() const { return last; }
};

// Frames one direct write takes at most (a page's share of a pass is a handful).
constexpr std::size_t kMostFramesWrittenAtOnce = 32;

// The sends [first, last), all to con, in their order, as one write.
//
// When nothing of the connection's is queued or being written (its account is empty: every
// frame the library queues, ours or its own close, ping and pong, is charged to it), the
// frames go straight to the socket in one non-blocking gathered write: the kernel takes them
// at once from a page that reads. What it does not take (a page that has stopped reading)
// goes into the library's queue, which writes it before anything queued after it; so does
// everything while the queue is not empty. A single queued frame is queued shared; several
// are gathered into one buffer.
using Iterator = SendBatch::Send* const*;
void sendTogether(Connection& con, Iterator first, Iterator last, const ConnectionLimits& limits) {
  if (con.get_state() != websocketpp::session::state::open) return;
  const std::shared_ptr<OutgoingAccount>& account = accountOf(con);
  if (!account) return;
  const std::size_t frames = static_cast<std::size_t>(last - first);
  std::size_t bytes = 0;
  for (Iterator send = first; send != last; ++send) {
    bytes += (*send)->frame->header.size() + (*send)->frame->payload.size();
  }
  if (account->wouldExceed(bytes, limits, frames)) {
    closeOverBound(con, *account);
    return;
  }

  std::size_t written = 0;
  if (account->frames() == 0 && frames <= kMostFramesWrittenAtOnce) {
    std::array<boost::asio::const_buffer, 2 * kMostFramesWrittenAtOnce> buffers;
    std::size_t count = 0;
    for (Iterator send = first; send != last; ++send) {
      buffers[count++] = boost::asio::buffer((*send)->frame->header);
      buffers[count++] = boost::asio::buffer((*send)->frame->payload);
    }
    boost::system::error_code error;
    boost::asio::ip::tcp::socket& socket = con.get_socket();
    // A write here must never wait (a page that stopped reading fills its socket); the
    // library's own writes are asynchronous and do not mind.
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    if (error) return;
    written = socket.send(BufferRange{buffers.data(), buffers.data() + count}, 0, error);
    if (error && error != boost::asio::error::would_block &&
        error != boost::asio::error::try_again) {
      // The connection is failing: its read side ends it; the frames go with it.
      return;
    }
    if (written == bytes) return;
  }

  // Frames not yet wholly written, and their places, ride in the queued message.
  OutgoingPool::Place places;
  std::size_t framesLeft = 0;
  std::size_t offset = 0;
  for (Iterator send = first; send != last; ++send) {
    offset += (*send)->frame->header.size() + (*send)->frame->payload.size();
    if (offset > written) {
      places.merge(std::move((*send)->place));
      ++framesLeft;
    }
  }
  const auto message = con.get_message(websocketpp::frame::opcode::text, 0);
  if (!message) return;
  Charge charge(account, bytes - written, std::move(places), framesLeft);
  if (frames == 1 && written == 0) {
    message->share((*first)->frame, std::move(charge));
  } else {
    message->gather(
        first, last, [](const SendBatch::Send* send) -> const SharedFrame& { return *send->frame; },
        written, bytes, std::move(charge));
  }
  // An error means the connection is no longer open: the frames are dropped with their charge.
  con.send(message);
}

// The batch that sends of this thread join; set by the outermost SendBatch.
thread_local SendBatch* activeBatch = nullptr;

}  // namespace

// The sends waiting for one I/O service's thread, in the order they were queued, from every
// thread. One drain of the thread takes all of them: a batch that ends while an earlier one
// still waits joins it, so when the server thread is behind, a page's frames of several
// passes leave in one write instead of one write each, and the thread catches up; when it is
// not, a batch leaves as soon as the thread is free, as before. Lives as long as its I/O
// service (a service of it), so a drain still posted never outlives it.
class Outbox : public boost::asio::io_service::service {
 public:
  static boost::asio::io_service::id id;
  explicit Outbox(boost::asio::io_service& io) : boost::asio::io_service::service(io), io_(io) {}

  // A page is opening (server thread).
  void noteHandshake() { lastHandshake_ = std::chrono::steady_clock::now(); }

  // Moves sends (one thread's batch, or a single send) to the end of the waiting sends and
  // has the thread drain them, unless a drain is already on its way. sends is left empty.
  void queue(std::vector<SendBatch::Send>& sends, const ConnectionLimits& limits) {
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.empty()) {
        waiting_.swap(sends);
      } else {
        waiting_.insert(waiting_.end(), std::make_move_iterator(sends.begin()),
                        std::make_move_iterator(sends.end()));
      }
      waitingLimits_ = limits;
      post = !drainPosted_;
      drainPosted_ = true;
    }
    sends.clear();
    if (post) postDrain();
  }

 private:
  // The sends still queued hold their connections, which go before the sockets' services.
  void shutdown() override {
    std::vector<SendBatch::Send> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting.swap(waiting_);
    }
    waiting.clear();
    groups_.clear();
    draining_.clear();
  }

  // The sends of one connection in a drain: its connection, and the first and last of them
  // (draining_ indexes; linked by links_ in their order).
  struct Group {
    Connection* connection;
    std::size_t first;
    std::size_t last;
    bool answers;  // holds a send addressed by handle: an answer, a Started, an error
    bool open;     // the connection was open when its turn's writes began
  };
  static constexpr std::size_t kNoSend = static_cast<std::size_t>(-1);

  // On the I/O service's thread: the waiting sends, each connection's gathered in their order,
  // one write per connection, a few connections at a time: the rest follows in a drain posted
  // behind what the thread has to do meanwhile (handshakes, requests), so that a long fan-out
  // does not starve them. Sends queued meanwhile wait until the drain's sends are all written,
  // so a connection's frames keep their order.
  void drain() {
    const bool fresh = next_ == groups_.size();
    if (fresh) finishDrain();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      drainPosted_ = false;
      if (fresh) {
        draining_.swap(waiting_);
        limits_ = waitingLimits_;
      }
    }
    if (fresh) gather();
    // While pages are opening, each turn writes to fewer pages: the thread comes back to
    // their handshakes (and accepts the next connection) sooner, and the fan-out's share of a
    // busy thread shrinks, its sends waiting longer and leaving together. Otherwise a turn
    // writes more, for fewer turns of the I/O loop.
    const bool opening = std::chrono::steady_clock::now() - lastHandshake_ < kOpeningTime;
    const std::size_t perTurn = opening ? kConnectionsPerTurnWhileOpening : kConnectionsPerTurn;
    const std::size_t end = std::min(groups_.size(), next_ + perTurn);
    while (next_ < end) {
      // The next few connections' state, socket and account, reached first in a loop of
      // loads alone: the processor fetches them all at once, where between one write's system
      // call and the next it would wait for each in turn (thousands of connections do not
      // stay in cache from one pass to the next).
      const std::size_t stepEnd = std::min(end, next_ + kConnectionsWarmedAtOnce);
      for (std::size_t g = next_; g < stepEnd; ++g) groups_[g].open = warm(*groups_[g].connection);
      for (; next_ < stepEnd; ++next_) {
        const Group& group = groups_[next_];
        if (!group.open) continue;
        chain_.clear();
        for (std::size_t i = group.first; i != kNoSend; i = links_[i])
          chain_.push_back(&draining_[i]);
        sendTogether(*group.connection, chain_.data(), chain_.data() + chain_.size(), limits_);
      }
    }
    if (next_ == groups_.size()) finishDrain();
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      post = !drainPosted_ && (next_ < groups_.size() || !waiting_.empty());
      drainPosted_ = drainPosted_ || post;
    }
    if (post) postDrain();
  }

  // Groups draining_ by connection, in the order each connection first appears, without
  // sorting: a connection notes its group in this drain on itself (the sends hold it, so it
  // stays the same object for the whole drain). A send whose connection is gone is left out.
  void gather() {
    ++drainNumber_;
    links_.assign(draining_.size(), kNoSend);
    for (std::size_t i = 0; i < draining_.size(); ++i) {
      SendBatch::Send& send = draining_[i];
      if (!send.connection) send.connection = send.handle.lock();
      if (!send.connection) continue;
      Connection& con = *static_cast<Connection*>(send.connection.get());
      if (con.drainNumber != drainNumber_) {
        con.drainNumber = drainNumber_;
        con.drainGroup = groups_.size();
        groups_.push_back({&con, i, i, !send.handle.expired(), false});
      } else {
        Group& group = groups_[con.drainGroup];
        links_[group.last] = i;
        group.last = i;
        group.answers = group.answers || !send.handle.expired();
      }
    }
    // Answers to requests, Started and errors go ahead of the fan-out: a page that asked
    // waits for no other page's updates.
    std::stable_partition(groups_.begin(), groups_.end(),
                          [](const Group& group) { return group.answers; });
  }

  // Releases the drained sends. Emptied, not freed: the room goes back and forth between
  // waiting and draining. The pool places of the sends written go back at once, in one step.
  void finishDrain() {
    OutgoingPool::Place written;
    for (SendBatch::Send& send : draining_) written.merge(std::move(send.place));
    written.reset();
    draining_.clear();
    groups_.clear();
    next_ = 0;
  }

  void postDrain() {
    try {
      boost::asio::post(io_, [this] { drain(); });
    } catch (const std::exception&) {
      // No memory for the work: the sends wait for the next queue's drain.
      std::lock_guard<std::mutex> lock(mutex_);
      drainPosted_ = false;
    }
  }

  // Connections whose memory is fetched together ahead of their writes: a few dozen cache
  // lines, well within the first-level cache.
  static constexpr std::size_t kConnectionsWarmedAtOnce = 16;
  // A few milliseconds of writes at most; a fraction of one while pages are opening.
  static constexpr std::size_t kConnectionsPerTurn = 256;
  static constexpr std::size_t kConnectionsPerTurnWhileOpening = 16;
  // How long after a handshake the thread counts as serving opening pages.
  static constexpr std::chrono::milliseconds kOpeningTime{250};

  boost::asio::io_service& io_;
  std::mutex mutex_;                      // guards the fields below it
  std::vector<SendBatch::Send> waiting_;  // queued, in the order of their queueing
  bool drainPosted_ = false;              // a drain is posted and has not yet begun
  ConnectionLimits waitingLimits_;        // the latest queued sends' bounds
  // The I/O thread's alone: the sends being drained, grouped by connection, the next group
  // to write, and their bounds.
  std::vector<SendBatch::Send> draining_;
  std::vector<Group> groups_;
  std::vector<std::size_t> links_;       // each drained send's next send to its connection
  std::vector<SendBatch::Send*> chain_;  // one group's sends, for its write
  std::uint64_t drainNumber_ = 0;
  std::chrono::steady_clock::time_point lastHandshake_;  // the latest noteHandshake's time
  std::size_t next_ = 0;
  ConnectionLimits limits_;
};

boost::asio::io_service::id Outbox::id;

namespace {

// The room of this thread's batches, kept from one batch to the next.
thread_local std::vector<SendBatch::Send> batchRoom;

}  // namespace

SendBatch::SendBatch(boost::asio::io_service* io) : io_(io), outermost_(activeBatch == nullptr) {
  if (outermost_) {
    activeBatch = this;
    sends_.swap(batchRoom);
  }
}

SendBatch::~SendBatch() {
  if (!outermost_) return;
  activeBatch = nullptr;
  // Also when the walk ended with an exception: the receivers before the failure get theirs.
  if (!sends_.empty() && io_) boost::asio::use_service<Outbox>(*io_).queue(sends_, limits_);
  sends_.clear();
  sends_.swap(batchRoom);
}

void queueSend(boost::asio::io_service& io, SendBatch::Send send, const ConnectionLimits& limits) {
  if (activeBatch && activeBatch->io_ == &io) {
    activeBatch->limits_ = limits;
    activeBatch->sends_.push_back(std::move(send));
    return;
  }
  // Queued behind everything queued before it, from any thread.
  std::vector<SendBatch::Send> single;
  single.push_back(std::move(send));
  boost::asio::use_service<Outbox>(io).queue(single, limits);
}

namespace {

OutgoingPool::Place takePlace() {
  OutgoingPool::Place place = OutgoingPool::take();
  if (!place) {
    throw websocketpp::exception(kSendQueueFullText, websocketpp::error::make_error_code(
                                                         websocketpp::error::no_outgoing_buffers));
  }
  return place;
}

}  // namespace

void postFrame(boost::asio::io_service& io, const ConnectionHandle& handle, SharedFramePtr frame,
               const ConnectionLimits& limits) {
  OutgoingPool::Place place = takePlace();
  queueSend(io, {ConnectionRef(), handle, std::move(frame), std::move(place)}, limits);
}

void postFrame(boost::asio::io_service& io, const ConnectionRef& open, SharedFramePtr frame,
               const ConnectionLimits& limits) {
  OutgoingPool::Place place = takePlace();
  queueSend(io, {open, ConnectionHandle(), std::move(frame), std::move(place)}, limits);
}

void noteHandshake(boost::asio::io_service& io) {
  boost::asio::use_service<Outbox>(io).noteHandshake();
}

bool admitPing(const ConnectionHandle& handle, const ConnectionLimits& limits) {
  const ConnectionPtr con = connectionFrom(handle);
  if (!con) return false;
  const std::shared_ptr<OutgoingAccount> account = accountOf(*con);
  if (account &&
      account->wouldExceed(EndpointConfig::con_msg_manager_type::kControlFrameBytes, limits)) {
    closeOverBound(*con, *account);
    return false;
  }
  return true;
}

}  // namespace kelvane
