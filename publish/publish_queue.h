// PublishQueue: the messages waiting for the broker, in the order they were made, bounded.
//
// When it is full, room is made at the cost of the least valuable message: the oldest live
// update first; while only summaries wait, a new live update is the one dropped, and a new
// summary pushes out the oldest summary. Summaries (the workout's state) so go last.
//
// Not thread-safe: the publisher guards it with its mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kelvane {

struct OutgoingMessage {
  std::string topic;
  std::string payload;
  bool summary = false;  // QoS 1 and retained; a live update is QoS 0, not retained
};

class PublishQueue {
 public:
  // limit: the most messages held, at least 1.
  explicit PublishQueue(std::size_t limit);

  // Adds message, dropping one message when the queue is full; returns how many were
  // dropped (0 or 1).
  std::size_t push(OutgoingMessage message);
  // The oldest message, taken out; nullopt when empty.
  std::optional<OutgoingMessage> pop();

  std::size_t size() const { return live_.size() + summaries_.size(); }
  bool empty() const { return size() == 0; }

 private:
  struct Entry {
    std::uint64_t sequence;  // the order of arrival across both lanes
    OutgoingMessage message;
  };

  std::size_t limit_;
  std::uint64_t nextSequence_ = 0;
  std::deque<Entry> live_;
  std::deque<Entry> summaries_;
};

}  // namespace kelvane
