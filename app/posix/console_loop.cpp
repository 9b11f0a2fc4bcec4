#include "app/posix/console_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kelvane {

int takeTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

void runConsoleLoop(ConsoleMenu& menu, int inputFd, int signalFd) {
  std::string pending;  // input read but not yet ended by a line feed
  bool inputOpen = true;
  char buffer[4096];
  menu.showPrompt();
  for (;;) {
    pollfd watched[2] = {{signalFd, POLLIN, 0}, {inputFd, POLLIN, 0}};
    const nfds_t count = inputOpen ? 2 : 1;
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) return;  // SIGINT or SIGTERM
    if (!inputOpen || watched[1].revents == 0) continue;

    const ssize_t got = ::read(inputFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t lineEnd;
      while ((lineEnd = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, lineEnd);
        pending.erase(0, lineEnd + 1);
        if (menu.handleLine(line) == ConsoleMenu::Step::Exit) return;
        menu.showPrompt();
      }
      continue;
    }
    // End of input (or an input that cannot be read): a last unended line still counts.
    inputOpen = false;
    if (!pending.empty() && menu.handleLine(pending) == ConsoleMenu::Step::Exit) return;
    pending.clear();
    menu.endOfInput();
  }
}

}  // namespace kelvane
