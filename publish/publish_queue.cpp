#include "publish/publish_queue.h"

#include <algorithm>
#include <utility>

namespace kelvane {

PublishQueue::PublishQueue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::size_t PublishQueue::push(OutgoingMessage message) {
  std::size_t dropped = 0;
  if (size() >= limit_) {
    dropped = 1;
    if (!live_.empty()) {
      live_.pop_front();
    } else if (!message.summary) {
      return dropped;  // only summaries wait: they are worth more than this live update
    } else {
      summaries_.pop_front();
    }
  }
  std::deque<Entry>& lane = message.summary ? summaries_ : live_;
  lane.push_back(Entry{nextSequence_++, std::move(message)});
  return dropped;
}

std::optional<OutgoingMessage> PublishQueue::pop() {
  std::deque<Entry>* lane = nullptr;
  if (live_.empty()) {
    lane = &summaries_;
  } else if (summaries_.empty()) {
    lane = &live_;
  } else {
    lane = live_.front().sequence < summaries_.front().sequence ? &live_ : &summaries_;
  }
  if (lane->empty()) return std::nullopt;
  OutgoingMessage message = std::move(lane->front().message);
  lane->pop_front();
  return message;
}

}  // namespace kelvane
