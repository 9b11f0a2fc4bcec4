// What queued outgoing frames cost: the per-connection account of frames and bytes queued and
// not yet written, the process-wide pool of data frames behind it, and the charge a queued
// message holds on both until the library has written or dropped it.
//
// Threads: a charge is taken on the server thread and may be released on any thread (the
// last owner of a connection's message), so the counters are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "service/connection_limits.h"

namespace kelvane {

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

// A message's charge on its connection's account (and, for data frames, their pool places),
// released when the message goes away. A message may carry several frames.
class Charge {
 public:
  Charge() = default;
  Charge(std::shared_ptr<OutgoingAccount> account, std::size_t frameBytes,
         OutgoingPool::Place place = OutgoingPool::Place(), std::size_t frames = 1)
      : account_(std::move(account)),
        bytes_(frameBytes),
        frames_(frames),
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

}  // namespace kelvane
