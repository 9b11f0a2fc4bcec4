#include "service/outgoing_frames.h"

#include <websocketpp/common/network.hpp>

namespace kelvane {
namespace {

// WebSocket++ learns the machine's byte order on the first frame header it writes and keeps it
// in a function's static, written without a lock. Learned here, while the program starts on
// one thread, the headers written later by the server thread, the data thread and the test
// clients only read it.
const bool kByteOrderLearned = (websocketpp::lib::net::_htonll(1), true);

}  // namespace

std::atomic<std::size_t> OutgoingPool::taken_{0};
std::atomic<std::size_t> OutgoingPool::capacity_{OutgoingPool::kDefaultCapacity};

OutgoingPool::Place OutgoingPool::take() {
  std::size_t current = taken_.load();
  do {
    if (current >= capacity_.load()) return Place();
  } while (!taken_.compare_exchange_weak(current, current + 1));
  return Place(1);
}

SharedFramePtr makeTextFrame(std::string text) {
  auto frame = std::make_shared<SharedFrame>();
  // A server's frames are never masked; one frame carries the whole message.
  const websocketpp::frame::basic_header basic(websocketpp::frame::opcode::text, text.size(), true,
                                               false);
  const websocketpp::frame::extended_header extended(text.size());
  frame->header = websocketpp::frame::prepare_header(basic, extended);
  frame->payload = std::move(text);
  return frame;
}

}  // namespace kelvane
