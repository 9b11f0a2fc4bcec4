#include "app/posix/listen_failures.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelvane {

bool ListenFailures::open() {
  return ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0;
}

void ListenFailures::post(std::uint16_t port, const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({port, what});
  }
  const char wake = 1;
  // A full pipe already wakes the loop, which takes the whole queue.
  [[maybe_unused]] const ssize_t ignored = ::write(pipe_[1], &wake, 1);
}

std::deque<ListenFailures::Failure> ListenFailures::take() {
  char drain[64];
  while (::read(pipe_[0], drain, sizeof drain) > 0) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(queue_, {});
}

}  // namespace kelvane
