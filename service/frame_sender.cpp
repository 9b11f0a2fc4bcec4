#include "service/frame_sender.h"

#include <algorithm>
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

// The account of con, reached through a message of its own manager (the library keeps the
// manager to itself).
std::shared_ptr<OutgoingAccount> accountOf(const ConnectionPtr& con) {
  const auto probe = con->get_message(websocketpp::frame::opcode::text, 0);
  const auto manager = probe ? probe->manager() : nullptr;
  return manager ? manager->account() : nullptr;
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

void sendOnServerThread(const ConnectionHandle& handle, const SharedFramePtr& frame,
                        OutgoingPool::Place place, const ConnectionLimits& limits) {
  const ConnectionPtr con = connectionFrom(handle);
  if (!con || con->get_state() != websocketpp::session::state::open) return;
  // The connection's own small message, pointing at the shared bytes, is what its queue holds.
  const auto message = con->get_message(websocketpp::frame::opcode::text, 0);
  const auto manager = message ? message->manager() : nullptr;
  if (!manager) return;
  const std::size_t frameBytes = frame->header.size() + frame->payload.size();
  if (manager->account()->wouldExceed(frameBytes, limits)) {
    closeOverBound(con, *manager->account());
    return;
  }
  message->share(frame, Charge(manager->account(), frameBytes, std::move(place)));
  // An error means the connection is no longer open: the frame is dropped with its charge.
  con->send(message);
}

bool sameConnection(const ConnectionHandle& a, const ConnectionHandle& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The sends [first, last) of one batch, all to one connection, in their order: one message,
// so one write. A single frame is queued shared; several are gathered into one buffer.
template <typename Iterator>
void sendTogether(Iterator first, Iterator last, const ConnectionLimits& limits) {
  if (last - first == 1) {
    sendOnServerThread(first->handle, first->frame, std::move(first->place), limits);
    return;
  }
  const ConnectionPtr con = connectionFrom(first->handle);
  if (!con || con->get_state() != websocketpp::session::state::open) return;
  const auto message = con->get_message(websocketpp::frame::opcode::text, 0);
  const auto manager = message ? message->manager() : nullptr;
  if (!manager) return;
  std::size_t bytes = 0;
  OutgoingPool::Place places;
  for (Iterator send = first; send != last; ++send) {
    bytes += send->frame->header.size() + send->frame->payload.size();
    places.merge(std::move(send->place));
  }
  const std::size_t frames = static_cast<std::size_t>(last - first);
  if (manager->account()->wouldExceed(bytes, limits, frames)) {
    closeOverBound(con, *manager->account());
    return;
  }
  message->gather(first, last, [](const auto& send) -> const SharedFrame& { return *send.frame; },
                  bytes, Charge(manager->account(), bytes, std::move(places), frames));
  con->send(message);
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
