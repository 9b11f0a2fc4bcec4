// Runs the real build/kelvane as a child process for a test: its standard input is a
// terminal (a pseudo-terminal without echo) the test writes lines into, or a pipe, or
// /dev/null; its standard output and error are collected by a reader thread. Environment overrides
// are applied to a copy of the test's environment. The destructor kills a child still running. Used
// from the test's thread; the collected text is guarded by a mutex shared with the reader thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvane::test {

// Generous: the sanitizer builds and a loaded machine are slow, and a wait ends as soon as
// its condition holds.
inline constexpr std::chrono::seconds kProcessTimeout{60};

inline std::string kelvaneBinary() {
  const char* folder = std::getenv("KELVANE_BINARY_DIR");
  return std::string(folder ? folder : ".") + "/kelvane";
}

// Waits until condition holds or the timeout passes; true when it held.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kProcessTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class KelvaneProcess {
 public:
  using Environment = std::map<std::string, std::optional<std::string>>;
  // What the program reads as standard input: a terminal (as a user at the console), a pipe
  // (not a terminal: no menu shown), /dev/null (at its end at once), or none (closed).
  enum class Input { Terminal, Pipe, Null, Closed };

  // errorIsJournal: JOURNAL_STREAM names the standard error pipe, as systemd does for a
  // service whose standard error is the journal.
  KelvaneProcess(const std::vector<std::string>& arguments, const Environment& overrides,
                 Input inputKind = Input::Terminal, bool errorIsJournal = false) {
    // A write to a child that has ended must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv = {kelvaneBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    int input[2] = {-1, -1}, output[2], error[2];
    if (!openInput(inputKind, input) || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(error, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot make the child's standard streams: " << std::strerror(errno);
      return;
    }
    Environment withJournal = overrides;
    if (errorIsJournal) {
      struct stat pipeStatus {};
      ::fstat(error[1], &pipeStatus);
      withJournal["JOURNAL_STREAM"] =
          std::to_string(pipeStatus.st_dev) + ":" + std::to_string(pipeStatus.st_ino);
    }
    std::vector<std::string> environment = mergedEnvironment(withJournal);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputKind == Input::Closed) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    }
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    const int result =
        posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (input[0] >= 0) ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    inputFd_ = input[1];
    if (result != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(result);
      pid_ = -1;
      ::close(output[0]);
      ::close(error[0]);
      return;
    }
    reader_ = std::thread([this, out = output[0], err = error[0]] { collect(out, err); });
  }

  KelvaneProcess(const KelvaneProcess&) = delete;
  KelvaneProcess& operator=(const KelvaneProcess&) = delete;

  ~KelvaneProcess() {
    if (pid_ > 0 && !exitStatus_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    closeInput();
    if (reader_.joinable()) reader_.join();
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(inputFd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void closeInput() {
    if (inputFd_ >= 0) ::close(inputFd_);
    inputFd_ = -1;
  }

  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }

  std::string standardOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  std::string standardError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

  // Waits until standard error holds text (counting only text after `from` characters).
  bool waitForError(const std::string& text, std::size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kProcessTimeout, [&] {
      return error_.size() > from && error_.find(text, from) != std::string::npos;
    });
  }

  // The exit status (or 128 + the signal's number), once the process has ended.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kProcessTimeout) {
    if (exitStatus_) return exitStatus_;
    if (pid_ <= 0) return std::nullopt;
    waitUntil(
        [&] {
          int status = 0;
          const pid_t done = ::waitpid(pid_, &status, WNOHANG);
          if (done == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          }
          return exitStatus_.has_value();
        },
        timeout);
    if (exitStatus_) {
      // The process is gone; its last words may still be in the pipes.
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, kProcessTimeout, [&] { return streamsClosed_; });
    }
    return exitStatus_;
  }

  bool running() { return pid_ > 0 && !waitForExit(std::chrono::milliseconds(0)); }

 private:
  // input[0] becomes the child's standard input; the test writes to input[1] (-1 for
  // /dev/null).
  static bool openInput(Input kind, int input[2]) {
    if (kind == Input::Pipe) return ::pipe2(input, O_CLOEXEC) == 0;
    if (kind == Input::Closed) return true;
    if (kind == Input::Null) {
      input[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      return input[0] >= 0;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    const char* name = ::ptsname(master);
    const int terminal = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminal < 0) return false;
    // Whole lines as typed, not echoed back: nobody reads the terminal's output side.
    termios settings{};
    ::tcgetattr(terminal, &settings);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    ::tcsetattr(terminal, TCSANOW, &settings);
    input[0] = terminal;
    input[1] = master;
    return true;
  }

  static std::vector<std::string> mergedEnvironment(const Environment& overrides) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const std::size_t equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    // The program keeps its workouts under XDG_DATA_HOME: a test with its own TMPDIR has
    // them kept there too, never in the user's home.
    const auto temporary = overrides.find("TMPDIR");
    if (temporary != overrides.end() && temporary->second && !overrides.count("XDG_DATA_HOME")) {
      merged["XDG_DATA_HOME"] = *temporary->second + "/data";
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : merged) environment.push_back(name + "=" + value);
    return environment;
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  void collect(int out, int err) {
    pollfd watched[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (watched[i].fd < 0 || watched[i].revents == 0) continue;
        const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          ::close(watched[i].fd);
          watched[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? output_ : error_).append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    streamsClosed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int inputFd_ = -1;
  std::optional<int> exitStatus_;  // test thread only
  std::thread reader_;
  std::mutex
      mutex_;  // guards output_, error_ and streamsClosed_, appended by reader_, read by the test
  std::condition_variable changed_;
  std::string output_;
  std::string error_;
  bool streamsClosed_ = false;  // both pipes reached their end; guarded by mutex_
};

}  // namespace kelvane::test
