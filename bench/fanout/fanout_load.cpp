// The fan-out benchmark's load client: starts a server (bench/fanout/fanout_server), connects
// N pages to it on loopback, each asking for every option (forceGraph, liveForceGraph,
// strokePhaseEvents), lets them read for a fixed time and prints one table row:
//
//   clients, delivered messages (summaries included) per CPU-second of the server process, the
//   spread between the first and the last page receiving the same update (p50, p99), messages lost,
//   error messages and restarts ("Started" again), the server's peak RSS, and the time from the SDK
//   reply to a page's receipt (p50, p99), the server's CPU share, its SDK calls, and the busiest
//   thread of this client's CPU share (near 1: this client is what limits).
//
//   fanout_load SERVER_BINARY CLIENTS SECONDS [THREADS]
//
// Pages are spread over THREADS threads (default 8), each running many connections on an
// I/O loop of its own, so that the load client is not the bottleneck. Every time is read on
// the monotonic clock, the one the server notes its SDK replies on. With 0 clients it
// measures the idle server: SDK calls, CPU and RSS.
//
// A page is measured from the second "Started", the one that follows its options; the
// measured time begins once every page has had it. Pages are matched update by update to a
// reference page (the one that stayed open and began first): each page's live updates are
// aligned to the reference's sequence, so an update whose text comes again later (a "Catch"
// with duration 0) is still told apart, and a page that misses one is counted as having lost
// it.
//
// Environment:
//   FANOUT_SERVER_CPU=N   the server runs on CPU N alone, this client on every other CPU
//   FANOUT_RECORD=FILE    writes the first page's messages as a schedule for the other
//                         servers of the benchmark (bench/fanout/uws, fanout_floor): one line
//                         per message, "PASS<TAB>KIND<TAB>TEXT", PASS counting 25 ms passes
//                         (the server's pace while it serves a monitor),
//                         KIND S for the page's own summary and P for an update all pages share
//   FANOUT_TYPES=1        prints the first page's message counts per type
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace {

using Client = websocketpp::client<websocketpp::config::asio_client>;

std::int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const char kOptions[] =
    "{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":0,\"forceGraph\":true,"
    "\"liveForceGraph\":true,\"strokePhaseEvents\":true}}";

struct Receipt {
  std::size_t hash;
  std::int64_t at;
};

// One page: what it received after its options took effect.
struct Page {
  long messages = 0;              // every message after the options took effect
  int started = 0;                // "Started" messages
  int errors = 0;                 // "Error" messages
  std::int64_t closedAt = 0;      // when the connection ended (0: open until the load stopped)
  std::int64_t startedAt = 0;     // the first "Started", on open (0: not yet)
  std::int64_t runningAt = 0;     // the second "Started" (0: not yet)
  bool storm = false;             // opened in the storm (FANOUT_STORM), not measured
  std::vector<Receipt> receipts;  // live updates, in arrival order
};

// One message of the recorded page: when it arrived, whether it was a summary, its text.
struct Recorded {
  std::int64_t at;
  bool summary;
  std::string text;
};

// The measured time, set by main; pages count the summaries they receive inside it.
std::atomic<std::int64_t> windowStart{0};
std::atomic<std::int64_t> windowEnd{0};

std::string messageType(const std::string& text) {
  const std::string key = "\"messageType\":\"";
  const std::size_t at = text.rfind(key);
  if (at == std::string::npos) return "";
  const std::size_t end = text.find('"', at + key.size());
  return text.substr(at + key.size(), end - at - key.size());
}

// Pages on one I/O loop and thread.
class LoadThread {
 public:
  LoadThread(int pages, int port) : pages_(pages), port_(port) {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    states_.resize(pages);
  }

  void start() {
    thread_ = std::thread([this] {
      for (int i = 0; i < pages_; ++i) connect(i);
      client_.run();
    });
  }
  void stop() {
    client_.get_io_service().post([this] {
      for (auto& handle : handles_) {
        websocketpp::lib::error_code ignored;
        client_.close(handle, websocketpp::close::status::going_away, "", ignored);
      }
    });
    thread_.join();
  }
  // CPU-seconds this thread has used so far.
  double cpuSeconds() {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0) {
      return 0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }
  int open() const { return opened_.load(); }
  // Pages that have had the "Started" that follows their options.
  int running() const { return running_.load(); }
  void record() { record_ = true; }
  const std::vector<Recorded>& recorded() const { return recorded_; }
  // Messages of each type the thread's first page received (read after stop).
  const std::map<std::string, long>& typeCounts() const { return typeCounts_; }
  std::deque<Page>& pages() { return states_; }
  // Opens pages more at once on the thread's loop, as storm pages. Any thread.
  void storm(int pages) {
    client_.get_io_service().post([this, pages] {
      for (int i = 0; i < pages; ++i) {
        states_.emplace_back().storm = true;
        connect(static_cast<int>(states_.size()) - 1);
      }
    });
  }

 private:
  void connect(int index) {
    websocketpp::lib::error_code error;
    Client::connection_ptr con =
        client_.get_connection("ws://127.0.0.1:" + std::to_string(port_) + "/pm3", error);
    if (error) return;
    Page* page = &states_[index];
    con->set_open_handler([this](websocketpp::connection_hdl) { opened_.fetch_add(1); });
    con->set_close_handler([page](websocketpp::connection_hdl) { page->closedAt = monotonicNs(); });
    con->set_fail_handler([page](websocketpp::connection_hdl) { page->closedAt = monotonicNs(); });
    con->set_message_handler(
        [this, page](websocketpp::connection_hdl handle, Client::message_ptr message) {
          const std::int64_t at = monotonicNs();
          const std::string& text = message->get_payload();
          const std::string type = messageType(text);
          if (page == &states_[0]) ++typeCounts_[type];
          if (page == &states_[0] && record_ && page->started >= 2 && type != "Started") {
            recorded_.push_back({at, type == "TrainingDataUpdate", text});
          }
          if (type == "Started") {
            if (++page->started == 1) {
              page->startedAt = at;
              websocketpp::lib::error_code ignored;
              client_.send(handle, kOptions, websocketpp::frame::opcode::text, ignored);
            } else if (page->started == 2) {
              page->runningAt = at;
              running_.fetch_add(1);
            }
          } else if (type == "Error") {
            ++page->errors;
          } else if (page->started >= 2 && type == "TrainingDataUpdate") {
            if (at >= windowStart.load() && at < windowEnd.load()) ++page->messages;
          } else if (page->started >= 2) {
            // The summary carries a time stamp and hash per page; the rest is the same for all.
            page->receipts.push_back({std::hash<std::string>()(text), at});
          }
        });
    handles_.push_back(con->get_handle());
    client_.connect(con);
  }

  Client client_;
  const int pages_;
  const int port_;
  std::thread thread_;
  std::deque<Page> states_;  // written by the thread's loop, read after stop; never moved
  std::vector<websocketpp::connection_hdl> handles_;
  std::atomic<int> opened_{0};
  std::atomic<int> running_{0};
  std::map<std::string, long> typeCounts_;
  bool record_ = false;             // set before start
  std::vector<Recorded> recorded_;  // the first page's messages, read after stop
};

struct ProcessFigures {
  double cpuSeconds = 0;
  long peakRssKiB = 0;
  long rssKiB = 0;
};

// CPU time from the scheduler's nanosecond account of each of the process's threads
// (/proc/PID/task/*/schedstat), not the 10 ms ticks of /proc/PID/stat: a row of a few
// CPU-seconds is then read to well under a percent.
ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures figures;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
      double ns = 0;
      if (schedstat >> ns) figures.cpuSeconds += ns / 1e9;
    }
    closedir(dir);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) figures.peakRssKiB = std::stol(line.substr(6));
    if (line.rfind("VmRSS:", 0) == 0) figures.rssKiB = std::stol(line.substr(6));
  }
  return figures;
}

bool accepting(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                 error);
  return !error;
}

int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::tcp::v4(), 0});
  return acceptor.local_endpoint().port();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

// The pace of the server's passes while it serves a monitor (DataLoop::kActivePause):
// the schedule counts passes of this length, and the other servers replay one pass per tick.
constexpr std::int64_t kPassNs = 25000000;

// Writes the first page's messages as a schedule of passes kPassNs apart: messages that arrive
// within 10 ms of the one before belong to the same pass; a later one goes to the pass its time
// since the first message falls in (at least the next one), so the schedule keeps the
// recorded page's rate.
void writeSchedule(const std::vector<Recorded>& messages, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return;
  long pass = 0;
  const std::int64_t first = messages.empty() ? 0 : messages.front().at;
  std::int64_t previous = first;
  for (const Recorded& m : messages) {
    if (m.at - previous > 10000000) {
      pass = std::max<long>(pass + 1, std::lround(static_cast<double>(m.at - first) / kPassNs));
    }
    previous = m.at;
    std::string text = m.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(file, "%ld\t%c\t%s\n", pass, m.summary ? 'S' : 'P', text.c_str());
  }
  std::fclose(file);
}

// Passes served and due in the measured window.
struct Passes {
  long served = 0;
  long due = 0;
};

// A replay server's passes: pass k is due kPassNs after pass k - 1; one due in the window is
// served when it went out at all before the server stopped (how late it went shows in the
// times from the pass to the pages). A server that skips passes, or falls ever further behind,
// serves fewer than are due.
Passes passesReplayed(const std::vector<std::pair<std::int64_t, std::int64_t>>& times) {
  Passes passes;
  const std::int64_t first = times.front().first;
  const std::int64_t start = windowStart.load(), end = windowEnd.load();
  const auto firstAtOrAfter = [first](std::int64_t at) {
    return at <= first ? 0 : (at - first + kPassNs - 1) / kPassNs;
  };
  passes.due = firstAtOrAfter(end) - firstAtOrAfter(start);
  for (const auto& at : times) passes.served += at.first >= start && at.first < end;
  return passes;
}

// The recorded schedule's passes that carry updates, per pass of kPassNs (0: no schedule).
double scheduleRate() {
  const char* path = std::getenv("FANOUT_SCHEDULE");
  if (!path || std::getenv("FANOUT_RECORD")) return 0;
  std::ifstream file(path);
  std::string line;
  long slots = 0, withUpdates = 0, last = -1;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    long pass;
    char kind;
    if (!(fields >> pass >> kind)) continue;
    slots = pass + 1;
    if (kind == 'P' && pass != last) ++withUpdates, last = pass;
  }
  return slots ? static_cast<double>(withUpdates) / static_cast<double>(slots) : 0;
}

// Kelvane's passes, from its SDK replies: a pass asks the monitor its few commands at once,
// so replies more than 10 ms after the one before begin a pass. Due: one per kPassNs, the
// pace the server keeps while it serves a monitor (and the schedule was recorded at).
Passes passesOfReplies(const std::vector<std::int64_t>& replies) {
  Passes passes;
  const std::int64_t start = windowStart.load(), end = windowEnd.load();
  passes.due = (end - start) / kPassNs;
  std::int64_t previous = 0;
  for (std::int64_t at : replies) {
    if (at >= start && at < end) passes.served += previous == 0 || at - previous > 10000000;
    previous = at;
  }
  return passes;
}

// `perf` attached to the server for the measured time (FANOUT_PERF_STAT, FANOUT_PERF_RECORD):
// started by start, ended by finish.
class PerfRun {
 public:
  // The system calls and scheduler events a write to a page costs, counted in the server.
  static constexpr const char* kEvents =
      "syscalls:sys_enter_sendmsg,syscalls:sys_enter_sendto,syscalls:sys_enter_writev,"
      "syscalls:sys_enter_write,syscalls:sys_enter_epoll_wait,syscalls:sys_enter_epoll_pwait,"
      "syscalls:sys_enter_epoll_ctl,sched:sched_wakeup,context-switches";

  void start(pid_t server) {
    const std::string pid = std::to_string(server);
    if (const char* stat = std::getenv("FANOUT_PERF_STAT")) {
      statFile_ = stat;
      stat_ = spawn({"perf", "stat", "-x", ",", "-o", statFile_, "-e", kEvents, "-p", pid});
    }
    if (const char* record = std::getenv("FANOUT_PERF_RECORD")) {
      record_ = spawn({"perf", "record", "-q", "-g", "-o", record, "-p", pid});
    }
  }

  // Ends the runs.
  void stop() {
    for (pid_t run : {stat_, record_}) {
      if (run > 0) kill(run, SIGINT);
    }
    for (pid_t run : {stat_, record_}) {
      if (run > 0) waitpid(run, nullptr, 0);
    }
  }

  // With FANOUT_PERF_STAT, prints each event per pass per page.
  void report(long passes, long pages) {
    if (stat_ <= 0 || passes <= 0 || pages <= 0) return;
    std::ifstream file(statFile_);
    std::string line;
    std::string text = "per pass per page:";
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string count, unit, event;
      if (!std::getline(fields, count, ',') || !std::getline(fields, unit, ',') ||
          !std::getline(fields, event, ',') || count.empty() || !std::isdigit(count[0])) {
        continue;
      }
      const double each =
          std::atof(count.c_str()) / static_cast<double>(passes) / static_cast<double>(pages);
      const std::size_t colon = event.rfind(':');
      std::string name = colon == std::string::npos ? event : event.substr(colon + 1);
      if (name.rfind("sys_enter_", 0) == 0) name = name.substr(10);
      char figure[64];
      std::snprintf(figure, sizeof figure, " %s %.3f", name.c_str(), each);
      text += figure;
    }
    std::printf("perf: %s (%ld passes, %ld pages)\n", text.c_str(), passes, pages);
  }

 private:
  static pid_t spawn(std::vector<std::string> args) {
    const pid_t child = fork();
    if (child != 0) return child;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (FILE* quiet = std::fopen("/dev/null", "w")) dup2(fileno(quiet), STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }

  std::string statFile_;
  pid_t stat_ = 0;
  pid_t record_ = 0;
};

// The CPUs this process may run on, less one.
cpu_set_t cpusWithout(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  CPU_CLR(cpu, &set);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: fanout_load SERVER_BINARY CLIENTS SECONDS [THREADS]\n";
    return 2;
  }
  const std::string serverBinary = argv[1];
  const int clients = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  signal(SIGPIPE, SIG_IGN);

  // The server, with its standard input a pipe (closing it ends the server) and its log
  // in a file of its own; alone on its CPU when one is named, this client on the others.
  const char* serverCpuText = std::getenv("FANOUT_SERVER_CPU");
  const int serverCpu = serverCpuText && *serverCpuText ? std::atoi(serverCpuText) : -1;
  const int port = freePort();
  char dir[] = "/tmp/kelvane-fanout-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string replyFile = std::string(dir) + "/replies";
  const std::string logFile = std::string(dir) + "/server.log";
  int toServer[2];
  if (pipe(toServer) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    if (serverCpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(serverCpu, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    dup2(toServer[0], STDIN_FILENO);
    close(toServer[1]);
    FILE* log = std::fopen(logFile.c_str(), "w");
    if (log) dup2(fileno(log), STDOUT_FILENO);
    const std::string portText = std::to_string(port);
    // Rowing from the start; every option on is asked for by the pages.
    execl(serverBinary.c_str(), serverBinary.c_str(), portText.c_str(), "start=0",
          replyFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (serverCpu >= 0) {
    const cpu_set_t others = cpusWithout(serverCpu);
    sched_setaffinity(0, sizeof others, &others);
  }
  close(toServer[0]);
  // Busy loops on the server's CPU, started before any thread of this process exists.
  const char* busyText = std::getenv("FANOUT_BUSY");
  std::vector<pid_t> busy;
  for (int b = 0; serverCpu >= 0 && busyText && b < std::atoi(busyText); ++b) {
    const pid_t spinner = fork();
    if (spinner == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(serverCpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      for (volatile unsigned long spin = 0;; spin = spin + 1) {
      }
    }
    if (spinner > 0) busy.push_back(spinner);
  }
  // Until the server listens: at most 30 s, and not past its end (a program that cannot run).
  const std::int64_t listenDeadline = monotonicNs() + 30 * 1000000000LL;
  while (!accepting(port)) {
    int ended = 0;
    if (waitpid(server, &ended, WNOHANG) == server || monotonicNs() > listenDeadline) {
      std::cerr << "fanout_load: " << serverBinary << " did not listen\n";
      for (pid_t spinner : busy) kill(spinner, SIGKILL);
      kill(server, SIGKILL);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::vector<std::unique_ptr<LoadThread>> loaders;
  const int loaderCount = clients == 0 ? 0 : std::min(threads, clients);
  for (int t = 0; t < loaderCount; ++t) {
    const int pages = clients / loaderCount + (t < clients % loaderCount ? 1 : 0);
    loaders.push_back(std::make_unique<LoadThread>(pages, port));
  }
  const char* recordPath = std::getenv("FANOUT_RECORD");
  if (recordPath && !loaders.empty()) loaders[0]->record();
  for (auto& loader : loaders) loader->start();
  const auto sum = [&](int (LoadThread::*count)() const) {
    int total = 0;
    for (auto& loader : loaders) total += ((*loader).*count)();
    return total;
  };
  // Every page open, then every page running on its options (the second "Started"), then
  // a second for the first summaries to pass.
  const std::int64_t connectDeadline = monotonicNs() + 60 * 1000000000LL;
  while (sum(&LoadThread::open) < clients && monotonicNs() < connectDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::int64_t runningDeadline = monotonicNs() + 30 * 1000000000LL;
  while (sum(&LoadThread::running) < clients && monotonicNs() < runningDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  windowEnd = std::numeric_limits<std::int64_t>::max();
  std::vector<double> loaderCpu;
  for (auto& loader : loaders) loaderCpu.push_back(loader->cpuSeconds());
  PerfRun perf;
  perf.start(server);
  const ProcessFigures before = figuresOf(server);
  windowStart = monotonicNs();
  // The storm: a second into the measured time, FANOUT_STORM pages more open at once.
  const char* stormText = std::getenv("FANOUT_STORM");
  const int stormPages = stormText ? std::atoi(stormText) : 0;
  std::int64_t stormAt = 0;
  if (stormPages > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stormAt = monotonicNs();
    for (std::size_t t = 0; t < loaders.size(); ++t) {
      const int share = stormPages / static_cast<int>(loaders.size()) +
                        (static_cast<int>(t) < stormPages % static_cast<int>(loaders.size()));
      loaders[t]->storm(share);
    }
  }
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(windowStart.load() + seconds * 1000000000LL)));
  windowEnd = monotonicNs();
  const ProcessFigures after = figuresOf(server);
  perf.stop();
  // The busiest reader thread's share of a CPU: near 1, this client would be what limits.
  double busiestLoader = 0;
  for (std::size_t t = 0; t < loaders.size(); ++t) {
    busiestLoader = std::max(busiestLoader, loaders[t]->cpuSeconds() - loaderCpu[t]);
  }
  for (auto& loader : loaders) loader->stop();
  for (pid_t spinner : busy) kill(spinner, SIGKILL);
  for (pid_t spinner : busy) waitpid(spinner, nullptr, 0);
  close(toServer[1]);
  int status = 0;
  waitpid(server, &status, 0);
  if (recordPath && !loaders.empty()) writeSchedule(loaders[0]->recorded(), recordPath);

  std::vector<Page*> pages;
  std::vector<Page*> stormed;
  for (auto& loader : loaders) {
    for (Page& page : loader->pages()) (page.storm ? stormed : pages).push_back(&page);
  }
  long delivered = 0;
  int errors = 0;
  int restarts = 0;
  int closed = 0;
  Page* reference = nullptr;
  for (Page* page : pages) {
    errors += page->errors;
    delivered += page->messages;
    restarts += std::max(0, page->started - 2);
    const bool closedEarly = page->closedAt != 0 && page->closedAt < windowEnd;
    closed += closedEarly ? 1 : 0;
    // The reference is the open page that began first: every other page's updates are then
    // among its own (the workout repeats itself, so a page that began before it would have
    // texts the reference first received a cycle later).
    if (!closedEarly && page->runningAt != 0 &&
        (!reference || page->runningAt < reference->runningAt)) {
      reference = page;
    }
    for (const Receipt& r : page->receipts) delivered += (r.at >= windowStart && r.at < windowEnd);
  }

  // Each page's receipts aligned to the reference's: an update is the reference's receipt at
  // some index; a page's receipt i is the reference's i + offset, the offset found (again,
  // after a mismatch) at a text the reference received once only, and never mapped back to
  // an index already passed (the workout repeats itself: a page still reading after the
  // reference stopped receives its "unique" texts again). Updates the reference
  // received inside the window (less a second at each end, for updates on their way) must
  // reach every page.
  long lost = 0;
  std::vector<double> spreads;
  if (reference) {
    const std::vector<Receipt>& ref = reference->receipts;
    std::unordered_map<std::size_t, long> onlyOnce;  // hash -> index, or -1 when repeated
    for (std::size_t i = 0; i < ref.size(); ++i) {
      const auto found = onlyOnce.find(ref[i].hash);
      if (found == onlyOnce.end()) {
        onlyOnce.emplace(ref[i].hash, static_cast<long>(i));
      } else {
        found->second = -1;
      }
    }
    std::vector<std::int64_t> first(ref.size()), last(ref.size());
    std::vector<int> reached(ref.size(), 0);
    for (std::size_t i = 0; i < ref.size(); ++i) first[i] = last[i] = ref[i].at;
    for (Page* page : pages) {
      if (page == reference) continue;
      long offset = 0;
      bool aligned = false;
      long lastMapped = -1;  // receipts map to the reference's in its order, each index once
      for (std::size_t j = 0; j < page->receipts.size(); ++j) {
        const Receipt& r = page->receipts[j];
        const long at = static_cast<long>(j) + offset;
        if (!aligned || at <= lastMapped || at >= static_cast<long>(ref.size()) ||
            ref[static_cast<std::size_t>(at)].hash != r.hash) {
          const auto found = onlyOnce.find(r.hash);
          aligned = found != onlyOnce.end() && found->second > lastMapped;
          if (!aligned) continue;
          offset = found->second - static_cast<long>(j);
        }
        const std::size_t i = static_cast<std::size_t>(static_cast<long>(j) + offset);
        lastMapped = static_cast<long>(i);
        ++reached[i];
        first[i] = std::min(first[i], r.at);
        last[i] = std::max(last[i], r.at);
      }
    }
    const long open = static_cast<long>(pages.size()) - closed;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      if (ref[i].at < windowStart + 1000000000LL || ref[i].at >= windowEnd - 1000000000LL) {
        continue;
      }
      lost += std::max(0L, open - 1 - reached[i]);
      spreads.push_back(static_cast<double>(last[i] - first[i]) / 1e6);
    }
  }

  // From each receipt back to the latest SDK reply before it. A replay server (uws, floor)
  // writes each pass's due time and the time it went out; Kelvane writes its SDK replies.
  std::vector<std::int64_t> replies;
  std::vector<std::pair<std::int64_t, std::int64_t>> passTimes;  // due, sent
  {
    std::ifstream file(replyFile);
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      long long due, sent;
      if (!(fields >> due)) continue;
      replies.push_back(due);
      if (fields >> sent) passTimes.emplace_back(due, sent);
    }
  }
  std::sort(replies.begin(), replies.end());
  const Passes passes = passTimes.empty() ? passesOfReplies(replies) : passesReplayed(passTimes);
  long sdkCallsInWindow = 0;
  for (std::int64_t at : replies) sdkCallsInWindow += (at >= windowStart && at < windowEnd);
  std::vector<double> latencies;
  for (Page* page : pages) {
    for (const Receipt& r : page->receipts) {
      if (r.at < windowStart || r.at >= windowEnd) continue;
      const auto after = std::upper_bound(replies.begin(), replies.end(), r.at);
      if (after == replies.begin()) continue;
      latencies.push_back(static_cast<double>(r.at - *(after - 1)) / 1e6);
    }
  }
  long logErrors = 0;
  {
    std::ifstream log(logFile);
    std::string line;
    while (std::getline(log, line)) {
      logErrors += line.find("Endpoint send queue is full") != std::string::npos ||
                   line.find("over its bound") != std::string::npos;
    }
  }

  if (std::getenv("FANOUT_TYPES") && !loaders.empty()) {
    for (const auto& entry : loaders[0]->typeCounts()) {
      std::fprintf(stderr, "%s %ld\n", entry.first.c_str(), entry.second);
    }
  }
  const double cpu = after.cpuSeconds - before.cpuSeconds;
  const double windowSeconds = static_cast<double>(windowEnd - windowStart) / 1e9;
  std::printf(
      "| %5d | %9.0f | %6.2f | %6.2f | %7ld | %6d | %6d | %5.1f | %6.2f | %6.2f | %6.3f | %5ld | "
      "%5.2f | %5ld/%ld |\n",
      clients, cpu > 0 ? static_cast<double>(delivered) / cpu : 0.0, percentile(spreads, 0.5),
      percentile(spreads, 0.99), lost, errors + static_cast<int>(logErrors), restarts + closed,
      static_cast<double>(after.peakRssKiB) / 1024.0, percentile(latencies, 0.5),
      percentile(latencies, 0.99), cpu / windowSeconds, sdkCallsInWindow,
      busiestLoader / windowSeconds, passes.served, passes.due);
  std::fflush(stdout);
  // Per pass with updates of the schedule, the same count for every server.
  perf.report(std::lround(scheduleRate() * windowSeconds * 1e9 / kPassNs), clients);
  int result = 0;
  if (stormPages > 0) {
    // Every storm page running on its options within the deadline, no measured page losing
    // an update meanwhile.
    const char* deadlineText = std::getenv("FANOUT_STORM_DEADLINE");
    const double deadline = deadlineText ? std::atof(deadlineText) : 5.0;
    int started = 0;
    std::vector<double> opened, running;
    for (const Page* page : stormed) {
      if (page->startedAt != 0)
        opened.push_back(static_cast<double>(page->startedAt - stormAt) / 1e9);
      if (page->runningAt == 0) continue;
      ++started;
      running.push_back(static_cast<double>(page->runningAt - stormAt) / 1e9);
    }
    const double latest = percentile(running, 1.0);
    std::printf(
        "storm: %d of %d pages started, the last %.2f s after the storm began "
        "(deadline %.1f s; open p50 %.2f s, last %.2f s of %zu; running p50 %.2f s), "
        "%ld updates lost by the %zu pages already open, %zu busy loops on the "
        "server's CPU\n",
        started, stormPages, latest, deadline, percentile(opened, 0.5), percentile(opened, 1.0),
        opened.size(), percentile(running, 0.5), lost, pages.size(), busy.size());
    if (started < stormPages || latest > deadline || lost > 0) result = 3;
  }
  std::remove(replyFile.c_str());
  std::remove(logFile.c_str());
  rmdir(dir);
  return result;
}
