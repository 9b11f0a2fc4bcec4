#include "service/outgoing_frames.h"

namespace kelvane {

std::atomic<std::size_t> OutgoingPool::taken_{0};
std::atomic<std::size_t> OutgoingPool::capacity_{OutgoingPool::kDefaultCapacity};

OutgoingPool::Place OutgoingPool::take() {
  std::size_t current = taken_.load();
  do {
    if (current >= capacity_.load()) return Place();
  } while (!taken_.compare_exchange_weak(current, current + 1));
  return Place(true);
}

SharedFramePtr makeTextFrame(std::string text) {
  auto frame = std::make_shared<SharedFrame>();
  // A server's frames are never masked; one frame carries the whole message.
  const websocketpp::frame::basic_header basic(websocketpp::frame::opcode::text, text.size(),
                                               true, false);
  const websocketpp::frame::extended_header extended(text.size());
  frame->header = websocketpp::frame::prepare_header(basic, extended);
  frame->payload = std::move(text);
  return frame;
}

}  // namespace kelvane
