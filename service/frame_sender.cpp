#include "service/frame_sender.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "service/client_log.h"

namespace kelvane {

const char* const kOverBoundCloseReason = "Outgoing queue full";

namespace {

// The account of con, reached once through a message of its own manager (the library keeps
// the manager to itself) and kept on the connection.
const std::shared_ptr<OutgoingAccount>& accountOf(const ConnectionPtr& con) {
  if (!con->outgoingAccount) {
    const auto probe = con->get_message(websocketpp::frame::opcode::text, 0);
    const auto manager = probe ? probe->manager() : nullptr;
    if (manager) con->outgoingAccount = manager->account();
  }
  return con->outgoingAccount;
}

// Closes con for exceeding its bound: the close frame goes into the queue, then the socket
// is shut at once; the library then drops the connection, and its queued frames with it.
// A peer that does not read would never take the close frame from behind its backlog.
void closeOverBound(const ConnectionPtr& con, const OutgoingAccount& account) {
  std::ostringstream event;
  event << "closed: outgoing queue over its bound (" << account.frames() << " frames, "
        << account.bytes() << " bytes queued).";
  writeClientLine(con->get_handle(), event.str());
  websocketpp::lib::error_code ignored;
  con->close(kOverBoundCloseCode, kOverBoundCloseReason, ignored);
  con->terminate(websocketpp::lib::error_code());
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

// The sends [first, last), all to one connection, in their order, as one write.
//
// When nothing of the connection's is queued or being written (its account is empty: every
// frame the library queues, ours or its own close, ping and pong, is charged to it), the
// frames go straight to the socket in one non-blocking gathered write: the kernel takes them
// at once from a page that reads. What it does not take (a page that has stopped reading)
// goes into the library's queue, which writes it before anything queued after it; so does
// everything while the queue is not empty. A single queued frame is queued shared; several
// are gathered into one buffer.
template <typename Iterator>
void sendTogether(Iterator first, Iterator last, const ConnectionLimits& limits) {
  const ConnectionPtr con = connectionFrom(first->handle);
  if (!con || con->get_state() != websocketpp::session::state::open) return;
  const std::shared_ptr<OutgoingAccount>& account = accountOf(con);
  if (!account) return;
  const std::size_t frames = static_cast<std::size_t>(last - first);
  std::size_t bytes = 0;
  for (Iterator send = first; send != last; ++send) {
    bytes += send->frame->header.size() + send->frame->payload.size();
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
      buffers[count++] = boost::asio::buffer(send->frame->header);
      buffers[count++] = boost::asio::buffer(send->frame->payload);
    }
    boost::system::error_code error;
    boost::asio::ip::tcp::socket& socket = con->get_socket();
    // A write here must never wait (a page that stopped reading fills its socket); the
    // library's own writes are asynchronous and do not mind.
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    if (error) return;
    written = socket.send(BufferRange{buffers.data(), buffers.data() + count}, 0, error);
    if (error && error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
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
    offset += send->frame->header.size() + send->frame->payload.size();
    if (offset > written) {
      places.merge(std::move(send->place));
      ++framesLeft;
    }
  }
  const auto message = con->get_message(websocketpp::frame::opcode::text, 0);
  if (!message) return;
  Charge charge(account, bytes - written, std::move(places), framesLeft);
  if (frames == 1 && written == 0) {
    message->share(first->frame, std::move(charge));
  } else {
    message->gather(first, last, [](const auto& send) -> const SharedFrame& { return *send.frame; },
                    written, bytes, std::move(charge));
  }
  // An error means the connection is no longer open: the frames are dropped with their charge.
  con->send(message);
}

void sendOnServerThread(const ConnectionHandle& handle, SharedFramePtr frame,
                        OutgoingPool::Place place, const ConnectionLimits& limits) {
  struct Single {
    ConnectionHandle handle;
    SharedFramePtr frame;
    OutgoingPool::Place place;
  } single{handle, std::move(frame), std::move(place)};
  sendTogether(&single, &single + 1, limits);
}

bool sameConnection(const ConnectionHandle& a, const ConnectionHandle& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The batch that sends of this thread join; set by the outermost SendBatch.
thread_local SendBatch* activeBatch = nullptr;

// One spare vector of sends (nullptr: none); exchanged, never shared.
std::atomic<void*> spareSends{nullptr};

}  // namespace

std::vector<SendBatch::Send> SendBatch::takeSpare() {
  std::unique_ptr<std::vector<Send>> spare(static_cast<std::vector<Send>*>(spareSends.exchange(nullptr)));
  return spare ? std::move(*spare) : std::vector<Send>();
}

void SendBatch::giveBack(std::vector<Send> sends) {
  sends.clear();
  auto spare = std::make_unique<std::vector<Send>>(std::move(sends));
  void* expected = nullptr;
  if (spareSends.compare_exchange_strong(expected, spare.get())) spare.release();
}

SendBatch::SendBatch(boost::asio::io_service* io) : io_(io), outermost_(activeBatch == nullptr) {
  if (outermost_) {
    activeBatch = this;
    sends_ = takeSpare();
  }
}

SendBatch::~SendBatch() {
  if (!outermost_) return;
  activeBatch = nullptr;
  if (sends_.empty() || !io_) return;
  try {
    boost::asio::post(*io_, [sends = std::move(sends_), limits = limits_]() mutable {
      // Each connection's sends side by side, in their order: whatever a batch holds for a
      // page leaves in one write, however many reports made it.
      std::sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) {
        if (a.handle.owner_before(b.handle)) return true;
        if (b.handle.owner_before(a.handle)) return false;
        return a.order < b.order;
      });
      for (auto first = sends.begin(); first != sends.end();) {
        auto last = first + 1;
        while (last != sends.end() && sameConnection(first->handle, last->handle)) ++last;
        sendTogether(first, last, limits);
        first = last;
      }
      giveBack(std::move(sends));
    });
  } catch (const std::exception&) {
    // No memory for the work: the batch's frames are dropped with their places, as frames of
    // a connection that went away are.
  }
}

void postFrame(boost::asio::io_service& io, const ConnectionHandle& handle, SharedFramePtr frame,
               const ConnectionLimits& limits) {
  OutgoingPool::Place place = OutgoingPool::take();
  if (!place) {
    throw websocketpp::exception(kSendQueueFullText,
                                 websocketpp::error::make_error_code(
                                     websocketpp::error::no_outgoing_buffers));
  }
  if (activeBatch && activeBatch->io_ == &io) {
    activeBatch->limits_ = limits;
    std::vector<SendBatch::Send>& sends = activeBatch->sends_;
    sends.push_back({handle, std::move(frame), std::move(place), sends.size()});
    return;
  }
  boost::asio::post(io, [handle, frame = std::move(frame), place = std::move(place),
                         limits]() mutable {
    sendOnServerThread(handle, frame, std::move(place), limits);
  });
}

bool admitPing(const ConnectionHandle& handle, const ConnectionLimits& limits) {
  const ConnectionPtr con = connectionFrom(handle);
  if (!con) return false;
  const std::shared_ptr<OutgoingAccount> account = accountOf(con);
  if (account && account->wouldExceed(EndpointConfig::con_msg_manager_type::kControlFrameBytes,
                                      limits)) {
    closeOverBound(con, *account);
    return false;
  }
  return true;
}

}  // namespace kelvane
