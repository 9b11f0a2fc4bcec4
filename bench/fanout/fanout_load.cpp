// The fan-out benchmark's load client: starts a server (bench/fanout/fanout_server), connects
// N pages to it on loopback, each asking for every option (forceGraph, liveForceGraph,
// strokePhaseEvents), lets them read for a fixed time and prints one table row:
//
//   clients, delivered messages (summaries included) per CPU-second of the server process, the spread between
//   the first and the last page receiving the same update (p50, p99), messages lost, error
//   messages and restarts ("Started" again), the server's peak RSS, and the time from the
//   SDK reply to a page's receipt (p50, p99).
//
//   fanout_load SERVER_BINARY CLIENTS SECONDS [THREADS]
//
// Pages are spread over THREADS threads (default 8), each running many connections on an
// I/O loop of its own, so that the load client is not the bottleneck. Every time is read on
// the monotonic clock, the one the server notes its SDK replies on. With 0 clients it
// measures the idle server: SDK calls, CPU and RSS.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  long messages = 0;  // every message after the options took effect
  int started = 0;  // "Started" messages
  int errors = 0;   // "Error" messages
  std::int64_t closedAt = 0;  // when the connection ended (0: open until the load stopped)
  std::vector<Receipt> receipts;  // live updates, in arrival order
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
  int open() const { return opened_.load(); }
  // Messages of each type the thread's first page received (read after stop).
  const std::map<std::string, long>& typeCounts() const { return typeCounts_; }
  std::vector<Page>& pages() { return states_; }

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
    con->set_message_handler([this, page](websocketpp::connection_hdl handle,
                                          Client::message_ptr message) {
      const std::int64_t at = monotonicNs();
      const std::string& text = message->get_payload();
      const std::string type = messageType(text);
      if (page == &states_[0]) ++typeCounts_[type];
      if (type == "Started") {
        if (++page->started == 1) {
          websocketpp::lib::error_code ignored;
          client_.send(handle, kOptions, websocketpp::frame::opcode::text, ignored);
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
  std::vector<Page> states_;  // written by the thread's loop, read after stop
  std::vector<websocketpp::connection_hdl> handles_;
  std::atomic<int> opened_{0};
  std::map<std::string, long> typeCounts_;
};

struct ProcessFigures {
  double cpuSeconds = 0;
  long peakRssKiB = 0;
  long rssKiB = 0;
};

ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures figures;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which is in parentheses): utime is the 14th field.
  std::istringstream rest(content.substr(content.rfind(')') + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() > 13) {
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    figures.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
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
  // in a file of its own.
  const int port = freePort();
  char dir[] = "/tmp/kelvane-fanout-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string replyFile = std::string(dir) + "/replies";
  const std::string logFile = std::string(dir) + "/server.log";
  int toServer[2];
  if (pipe(toServer) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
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
  close(toServer[0]);
  while (!accepting(port)) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::vector<std::unique_ptr<LoadThread>> loaders;
  const int loaderCount = clients == 0 ? 0 : std::min(threads, clients);
  for (int t = 0; t < loaderCount; ++t) {
    const int pages = clients / loaderCount + (t < clients % loaderCount ? 1 : 0);
    loaders.push_back(std::make_unique<LoadThread>(pages, port));
  }
  for (auto& loader : loaders) loader->start();
  const auto allOpen = [&] {
    int open = 0;
    for (auto& loader : loaders) open += loader->open();
    return open;
  };
  const std::int64_t connectDeadline = monotonicNs() + 60 * 1000000000LL;
  while (allOpen() < clients && monotonicNs() < connectDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Two seconds for every page's options to take effect, then the measured time.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  windowEnd = std::numeric_limits<std::int64_t>::max();
  const ProcessFigures before = figuresOf(server);
  windowStart = monotonicNs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  windowEnd = monotonicNs();
  const ProcessFigures after = figuresOf(server);
  for (auto& loader : loaders) loader->stop();
  close(toServer[1]);
  int status = 0;
  waitpid(server, &status, 0);

  // Every update first received inside the window (less a second at its end, for updates
  // still on their way) must reach every page that is still open.
  std::vector<Page*> pages;
  for (auto& loader : loaders) {
    for (Page& page : loader->pages()) pages.push_back(&page);
  }
  struct Update {
    std::int64_t first = 0;
    std::int64_t last = 0;
    int pages = 0;
  };
  std::unordered_map<std::size_t, Update> updates;
  std::unordered_map<std::size_t, int> repeated;  // texts a page received twice: left out
  long delivered = 0;
  int errors = 0;
  int restarts = 0;
  int closed = 0;
  for (Page* page : pages) {
    errors += page->errors;
    delivered += page->messages;
    restarts += std::max(0, page->started - 2);
    closed += page->closedAt != 0 && page->closedAt < windowEnd ? 1 : 0;
    std::unordered_map<std::size_t, int> seen;
    for (const Receipt& r : page->receipts) {
      if (r.at < windowStart || r.at >= windowEnd) continue;
      ++delivered;
      if (++seen[r.hash] > 1) repeated[r.hash] = 1;
      Update& u = updates[r.hash];
      u.first = u.pages == 0 ? r.at : std::min(u.first, r.at);
      u.last = std::max(u.last, r.at);
      ++u.pages;
    }
  }
  long lost = 0;
  std::vector<double> spreads;
  for (const auto& entry : updates) {
    const Update& u = entry.second;
    if (repeated.count(entry.first) || u.first >= windowEnd - 1000000000LL ||
        u.first < windowStart + 1000000000LL) {
      continue;
    }
    lost += static_cast<long>(pages.size()) - u.pages;
    spreads.push_back(static_cast<double>(u.last - u.first) / 1e6);
  }

  // From each receipt back to the latest SDK reply before it.
  std::vector<std::int64_t> replies;
  {
    std::ifstream file(replyFile);
    long long at;
    while (file >> at) replies.push_back(at);
  }
  std::sort(replies.begin(), replies.end());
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
      "| %5d | %9.0f | %6.2f | %6.2f | %7ld | %6d | %6d | %5.1f | %6.2f | %6.2f | %6.3f | %5ld |\n",
      clients, cpu > 0 ? static_cast<double>(delivered) / cpu : 0.0, percentile(spreads, 0.5),
      percentile(spreads, 0.99), lost, errors + static_cast<int>(logErrors), restarts + closed,
      static_cast<double>(after.peakRssKiB) / 1024.0, percentile(latencies, 0.5),
      percentile(latencies, 0.99), cpu / windowSeconds, sdkCallsInWindow);
  std::fflush(stdout);
  std::remove(replyFile.c_str());
  std::remove(logFile.c_str());
  rmdir(dir);
  return 0;
}
