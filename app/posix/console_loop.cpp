#include "app/posix/console_loop.h"

#include <fcntl.h>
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
  sigaddset(&signals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

void openMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as the ones below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

// Reads the pending signal; true when it ends the loop.
bool signalEndsLoop(int signalFd, const ConsoleLoopHooks& hooks) {
  signalfd_siginfo info{};
  const ssize_t got = ::read(signalFd, &info, sizeof info);
  if (got != static_cast<ssize_t>(sizeof info)) return got < 0 && errno != EINTR && errno != EAGAIN;
  if (info.ssi_signo != SIGHUP || hooks.hangupEnds) return true;
  if (hooks.log) *hooks.log << "SIGHUP ignored: the program runs without a terminal" << std::endl;
  return false;
}

}  // namespace

int runConsoleLoop(ConsoleMenu* menu, int inputFd, int signalFd, const ConsoleLoopHooks& hooks) {
  std::string pending;  // input read but not yet ended by a line feed
  bool inputOpen = menu != nullptr && inputFd >= 0;
  char buffer[4096];
  if (menu) menu->showPrompt();
  for (;;) {
    pollfd watched[3] = {{signalFd, POLLIN, 0}, {hooks.wakeFd, POLLIN, 0}, {inputFd, POLLIN, 0}};
    const nfds_t count = inputOpen ? 3 : 2;
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (watched[0].revents != 0 && signalEndsLoop(signalFd, hooks)) return 0;
    if (hooks.wakeFd >= 0 && watched[1].revents != 0 && hooks.wake) {
      if (const std::optional<int> status = hooks.wake()) return *status;
    }
    if (!inputOpen || watched[2].revents == 0) continue;

    const ssize_t got = ::read(inputFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t lineEnd;
      while ((lineEnd = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, lineEnd);
        pending.erase(0, lineEnd + 1);
        if (menu->handleLine(line) == ConsoleMenu::Step::Exit) return 0;
        menu->showPrompt();
      }
      continue;
    }
    // End of input (or an input that cannot be read): a last unended line still counts.
    inputOpen = false;
    if (!pending.empty() && menu->handleLine(pending) == ConsoleMenu::Step::Exit) return 0;
    pending.clear();
    menu->endOfInput();
  }
}

}  // namespace kelvane
