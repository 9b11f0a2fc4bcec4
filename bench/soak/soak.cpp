// The soak: the real console program (build/kelvane, on the simulated ergometer) under a
// mixed load for a set time, with its memory, descriptors and losses measured from outside.
//
//   build/bench/kelvane_soak [--seconds 60] [--steady 20] [--churn 200] [--stalled 4]
//                            [--flooders 2] [--oversized 2] [--server PATH]
//
// Load: steady clients that read everything (their strokes are checked for gaps), churn
// (handshakes opened and dropped, per second), stalled clients that never read, ping
// flooders that never read, and clients that send an oversized message once a second. The
// misbehaving ones connect again whenever the server closes them. Every second the server's
// resident memory and open descriptors are sampled from /proc. Loopback only; it ends by
// itself after --seconds and stops the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kelvane::test::StalledClient;
using kelvane::test::WsTestClient;

constexpr double kStrokesPerMinute = 30;
constexpr double kStrokeMs = 60000.0 / kStrokesPerMinute;
constexpr const char* kSecret = "Soak+Secret/of_thirty-chars!!!";

struct Options {
  int seconds = 60;
  int steady = 20;
  int churnPerSecond = 200;
  int stalled = 4;
  int flooders = 2;
  int oversized = 2;
  std::string server;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return false;
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--server") {
      o->server = v;
      continue;
    }
    const int n = std::atoi(v.c_str());
    if (a == "--seconds")
      o->seconds = n;
    else if (a == "--steady")
      o->steady = n;
    else if (a == "--churn")
      o->churnPerSecond = n;
    else if (a == "--stalled")
      o->stalled = n;
    else if (a == "--flooders")
      o->flooders = n;
    else if (a == "--oversized")
      o->oversized = n;
    else
      return false;
  }
  return o->seconds > 0;
}

// A /proc/<pid>/status field in kB.
long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

long openDescriptors(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

struct Counters {
  std::atomic<long> errors{0};
  std::atomic<long> churned{0};
  std::atomic<long> stalledClosed{0};
  std::atomic<long> floodClosed{0};
  std::atomic<long> pingsSent{0};
  std::atomic<long> oversizedClosed{0};
  std::mutex mutex;  // guards firstErrors
  std::vector<std::string> firstErrors;

  void error(const std::string& what) {
    if (++errors <= 5) {
      std::lock_guard<std::mutex> lock(mutex);
      firstErrors.push_back(what);
    }
  }
};

// One steady client: reads everything and counts the strokes it missed.
struct Steady {
  std::unique_ptr<WsTestClient> client;
  long messages = 0;
  long strokes = 0;
  long lost = 0;
  double lastWorkTime = -1;

  void drain(Counters& counters) {
    while (std::optional<std::string> text = client->nextMessage(std::chrono::milliseconds(0))) {
      ++messages;
      Json::Value envelope;
      Json::Reader reader;
      if (!reader.parse(*text, envelope)) {
        counters.error("unreadable message");
        continue;
      }
      const std::string type = envelope["messageType"].asString();
      if (type == "Error") counters.error("steady client got " + *text);
      if (type != "StrokeDataUpdate") continue;
      ++strokes;
      const double t = envelope["data"]["workTime"].asDouble();
      if (lastWorkTime >= 0 && t - lastWorkTime > 1.5 * kStrokeMs) {
        lost += std::lround((t - lastWorkTime) / kStrokeMs) - 1;
      }
      lastWorkTime = t;
    }
  }
};

// Runs body repeatedly on a thread of its own until stop is set.
class Worker {
 public:
  template <typename Body>
  Worker(std::atomic<bool>& stop, Body body)
      : thread_([&stop, body]() mutable {
          while (!stop) body();
        }) {}
  ~Worker() { thread_.join(); }

 private:
  std::thread thread_;
};

void pause(std::chrono::milliseconds ms) {
  std::this_thread::sleep_for(ms);
}

// A ping flooder on a plain socket: pings as fast as the socket takes them, never a read.
// Its writes time out after a second, so it notices that the server has closed it even
// when the server's side is gone with a full window (the kernel would otherwise keep the
// write waiting for a minute).
class Flooder {
 public:
  ~Flooder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connect(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    const timeval second{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    const std::string request =
        "GET /pm3 HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return false;
    }
    std::string answer;
    char c = 0;
    while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) answer += c;
    return answer.rfind("HTTP/1.1 101 ", 0) == 0;
  }
  // Sends bytes; false once the server has closed the connection.
  bool send(const std::string& bytes) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) return true;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The window is full: closed when the server's end of the stream has come.
    char sink[65536];
    for (;;) {
      const ssize_t got = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (got == 0) return false;
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::cerr << "usage: kelvane_soak [--seconds N] [--steady N] [--churn N per second] "
                 "[--stalled N] [--flooders N] [--oversized N] [--server PATH]\n";
    return 2;
  }
  if (options.server.empty()) {
    options.server =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "kelvane")
            .string();
  }
  ::signal(SIGPIPE, SIG_IGN);

  // The server in folders of its own, so its log and settings touch nothing of the user's.
  char folderPattern[] = "/tmp/kelvane-soak-XXXXXX";
  const std::string folder = ::mkdtemp(folderPattern);
  std::filesystem::create_directories(folder + "/tmp");
  std::filesystem::create_directories(folder + "/config");
  const std::uint16_t port = kelvane::test::freeLoopbackPort();
  std::vector<std::string> args = {options.server, "--port", std::to_string(port), "--simulate",
                                   "start=0,rate=30"};
  std::vector<std::string> env = {
      "TMPDIR=" + folder + "/tmp", "XDG_CONFIG_HOME=" + folder + "/config",
      "XDG_DATA_HOME=" + folder + "/data", std::string("KELVANE_SUMMARY_SECRET=") + kSecret,
      "PATH=/usr/bin:/bin"};
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (folder + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
    std::cerr << "kelvane_soak: cannot start " << options.server << "\n";
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!kelvane::test::waitUntilAccepting("127.0.0.1", port, std::chrono::seconds(30))) {
    std::cerr << "kelvane_soak: the server does not listen on port " << port << "\n";
    ::kill(pid, SIGKILL);
    return 1;
  }

  Counters counters;
  std::vector<Steady> steady(static_cast<std::size_t>(options.steady));
  for (Steady& s : steady) {
    s.client = std::make_unique<WsTestClient>();
    if (!s.client->connect("127.0.0.1", port)) counters.error("steady client could not connect");
  }
  pause(std::chrono::seconds(1));
  const long rssStart = statusKb(pid, "VmRSS");
  const long fdsStart = openDescriptors(pid);
  long rssPeak = rssStart;

  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Worker>> workers;
  // Churn: handshakes opened and dropped at once, spread over the second.
  if (options.churnPerSecond > 0) {
    const auto gap = std::chrono::microseconds(1000000 / options.churnPerSecond);
    workers.push_back(std::make_unique<Worker>(stop, [&, gap] {
      try {
        const std::string answer = kelvane::test::rawHandshakeAnswer("127.0.0.1", port, "/pm3");
        if (answer.rfind("HTTP/1.1 101 ", 0) != 0) counters.error("churn handshake: " + answer);
        ++counters.churned;
      } catch (const std::exception& e) {
        counters.error(std::string("churn: ") + e.what());
      }
      std::this_thread::sleep_for(gap);
    }));
  }
  // Stalled clients: never read; connect again once the server has closed them.
  for (int i = 0; i < options.stalled; ++i) {
    workers.push_back(std::make_unique<Worker>(stop, [&] {
      StalledClient client;
      if (!client.connect("127.0.0.1", port)) {
        counters.error("stalled client could not connect");
        pause(std::chrono::milliseconds(200));
        return;
      }
      while (!stop && !client.closedByServer()) pause(std::chrono::milliseconds(100));
      if (!stop) ++counters.stalledClosed;
    }));
  }
  // Ping flooders: pings as fast as the socket takes them, nothing read.
  for (int i = 0; i < options.flooders; ++i) {
    workers.push_back(std::make_unique<Worker>(stop, [&] {
      Flooder client;
      if (!client.connect(port)) {
        counters.error("flooder could not connect");
        pause(std::chrono::milliseconds(200));
        return;
      }
      const std::string ping = kelvane::test::maskedFrame(0x9, "are you there?");
      std::string burst;
      for (int n = 0; n < 256; ++n) burst += ping;
      while (!stop && client.send(burst)) counters.pingsSent += 256;
      if (!stop) ++counters.floodClosed;
    }));
  }
  // Oversized messages: one of 1 MB a second, each closing its connection.
  for (int i = 0; i < options.oversized; ++i) {
    workers.push_back(std::make_unique<Worker>(stop, [&] {
      WsTestClient client;
      if (!client.connect("127.0.0.1", port)) {
        counters.error("oversized client could not connect");
      } else {
        client.sendText(std::string(1 << 20, 'x'));
        if (client.waitClosed(std::chrono::seconds(10)) && client.closeCode() == 1009) {
          ++counters.oversizedClosed;
        } else {
          counters.error("an oversized message was not refused with 1009 (close code " +
                         std::to_string(client.closeCode()) + ")");
        }
      }
      pause(std::chrono::seconds(1));
    }));
  }

  const auto end = Clock::now() + std::chrono::seconds(options.seconds);
  auto nextReport = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    for (Steady& s : steady) s.drain(counters);
    rssPeak = std::max(rssPeak, statusKb(pid, "VmRSS"));
    if (Clock::now() >= nextReport) {
      std::cerr << "soak: " << statusKb(pid, "VmRSS") << " kB resident, " << openDescriptors(pid)
                << " descriptors, " << counters.churned << " churned\n";
      nextReport += std::chrono::seconds(60);
    }
    pause(std::chrono::milliseconds(100));
  }
  stop = true;
  workers.clear();
  pause(std::chrono::seconds(2));  // the misbehaving connections wind down
  for (Steady& s : steady) s.drain(counters);
  const long rssEnd = statusKb(pid, "VmRSS");
  const long hwm = statusKb(pid, "VmHWM");
  const long fdsEnd = openDescriptors(pid);
  for (Steady& s : steady) {
    if (!s.client->isOpen()) counters.error("a steady client was closed");
  }
  long strokesMin = -1, strokesMax = 0, lost = 0, messages = 0;
  for (const Steady& s : steady) {
    strokesMin = strokesMin < 0 ? s.strokes : std::min(strokesMin, s.strokes);
    strokesMax = std::max(strokesMax, s.strokes);
    lost += s.lost;
    messages += s.messages;
  }
  steady.clear();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream errors(folder + "/stderr");
  std::stringstream serverErrors;
  serverErrors << errors.rdbuf();
  const std::string logFile = folder + "/tmp/Kelvane.Log";
  std::error_code ignored;
  const auto logBytes = std::filesystem::file_size(logFile, ignored);

  std::cout << "soak: " << options.seconds << " s, " << options.steady << " steady, "
            << options.churnPerSecond << " churn/s, " << options.stalled << " stalled, "
            << options.flooders << " ping flooders, " << options.oversized << " oversized\n"
            << "  server RSS: start " << rssStart << " kB, end " << rssEnd << " kB, peak sampled "
            << rssPeak << " kB, peak (VmHWM) " << hwm << " kB\n"
            << "  open descriptors: start " << fdsStart << ", end " << fdsEnd << "\n"
            << "  connections churned: " << counters.churned
            << "; stalled closed by the server: " << counters.stalledClosed
            << "; ping flooders closed: " << counters.floodClosed << " (" << counters.pingsSent
            << " pings sent); oversized refused with 1009: " << counters.oversizedClosed << "\n"
            << "  steady clients: " << messages << " messages, " << strokesMin << " to "
            << strokesMax << " strokes each, strokes lost: " << lost << "\n"
            << "  log file: " << logBytes << " bytes; server exit status "
            << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n"
            << "  errors: " << counters.errors << "\n";
  for (const std::string& e : counters.firstErrors) std::cout << "    " << e << "\n";
  if (serverErrors.str().find("Sanitizer") != std::string::npos) {
    std::cout << "  the server's standard error has sanitizer findings\n";
  }
  std::filesystem::remove_all(folder, ignored);
  return counters.errors == 0 && lost == 0 ? 0 : 1;
}
