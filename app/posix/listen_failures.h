// Carries the server thread's failed listen passes to the console's loop, which reports
// them on its own thread: post() from any thread queues one and makes readFd() readable;
// take() on the loop's thread drains them. The mutex guards the queue; the pipe only wakes.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace kelvane {

class ListenFailures {
 public:
  struct Failure {
    std::uint16_t port = 0;
    std::string what;  // the endpoint's text
  };

  // false with errno set when the pipe cannot be made.
  bool open();
  int readFd() const { return pipe_[0]; }

  void post(std::uint16_t port, const std::string& what);
  // Every failure posted so far, oldest first; the pipe drained.
  std::deque<Failure> take();

 private:
  int pipe_[2] = {-1, -1};  // never closed: the server thread may post until the process ends
  std::mutex mutex_;        // guards queue_
  std::deque<Failure> queue_;
};

}  // namespace kelvane
