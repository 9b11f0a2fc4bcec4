#include "app/posix/start_signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kelvane {
namespace {

const char* signalName(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

void watch(int signalFd, int wakeFd) {
  for (;;) {
    pollfd watched[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A signal that came with the end of the watch still ends the start.
    if (watched[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      const int number = static_cast<int>(info.ssi_signo);
      // A hang-up does not stop a service; at a terminal the menu loop is soon there.
      if (number == SIGHUP) continue;
      std::cout << "Stopped by " << signalName(number) << " during the start" << std::endl;
      std::fprintf(stderr, "kelvane: stopped by %s during the start\n", signalName(number));
      std::fflush(nullptr);
      // The start's threads may be running: end without the static destructors.
      std::_Exit(128 + number);
    }
    if (watched[1].revents != 0) return;
  }
}

}  // namespace

StartSignalWatch::StartSignalWatch(int signalFd) {
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    wakeFd_[0] = wakeFd_[1] = -1;
    return;  // unwatched, as before: the menu loop still takes the signals afterwards
  }
  watcher_ = std::thread(watch, signalFd, wakeFd_[0]);
}

StartSignalWatch::~StartSignalWatch() {
  if (watcher_.joinable()) {
    const char wake = 1;
    while (::write(wakeFd_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  for (int fd : wakeFd_) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace kelvane
