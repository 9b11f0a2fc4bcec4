// The floor of the fan-out benchmark: what one write per page per pass costs on loopback and
// nothing more. It speaks just enough WebSocket for the load client (the handshake, a
// "Started" on open and again with a summary once the page's options arrive, a close answered
// with a close) and then, every 25 ms (the pace of the recorded server's passes), replays one pass
// of a recorded schedule (FANOUT_SCHEDULE, written by fanout_load with FANOUT_RECORD): the pass's
// frames, built once, leave for each page in one sendmsg. One thread, epoll, no library in the way.
//
//   FANOUT_SCHEDULE=FILE fanout_floor PORT SCENARIO REPLY_TIMES_FILE
//
// SCENARIO is ignored (the arguments are the benchmark server's). Pass k is due 25 ms after
// pass k - 1; a pass that comes due while the loop is busy is sent late, never skipped. Each
// pass's due time (the "SDK reply" the load client measures from) and the time it was sent are
// written to REPLY_TIMES_FILE, one pass a line, so the load client can count the passes served.
// It serves until standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <websocketpp/base64/base64.hpp>
#include <websocketpp/sha1/sha1.hpp>

namespace {

// The pace of the recorded server's passes.
constexpr std::int64_t kPassNs = 25000000;

std::int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// An unmasked text frame carrying text and the line feed every message ends with.
std::string textFrame(std::string text) {
  text.push_back('\n');
  std::string frame(1, '\x81');
  const std::size_t n = text.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
  }
  return frame + text;
}

// One pass of the schedule: its frames in order, neighbours joined, so one iovec each.
struct Pass {
  std::vector<std::string> segments;
};

std::vector<Pass> readSchedule(const char* path, std::string* firstSummary) {
  std::vector<Pass> passes;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    const std::size_t index = std::stoul(line.substr(0, tab1));
    const bool summary = line[tab1 + 1] == 'S';
    const std::string frame = textFrame(line.substr(tab2 + 1));
    if (summary && firstSummary->empty()) *firstSummary = frame;
    if (passes.size() <= index) passes.resize(index + 1);
    // The floor sends the recorded summary to every page: no per-page text is built.
    std::vector<std::string>& segments = passes[index].segments;
    if (segments.empty()) segments.emplace_back();
    segments.back() += frame;
  }
  return passes;
}

struct Page {
  std::string input;      // bytes of the handshake, or of frames, not yet handled
  bool upgraded = false;  // the handshake has been answered
  bool running = false;   // the options have arrived: passes go to this page
};

const char kStarted[] =
    "{\"data\":{\"nrOfDevices\":1,\"platform\":\"LINUX\",\"version\":\"floor\"},"
    "\"messageType\":\"Started\"}";

bool sendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(bytes.size());
}

// Handles what arrived from a page; false when the page is to be closed.
bool handleInput(int fd, Page& page, const std::string& firstSummary) {
  if (!page.upgraded) {
    const std::size_t end = page.input.find("\r\n\r\n");
    if (end == std::string::npos) return page.input.size() < 8192;
    const std::string keyName = "Sec-WebSocket-Key:";
    const std::size_t at = page.input.find(keyName);
    if (at == std::string::npos) return false;
    std::size_t from = at + keyName.size();
    while (page.input[from] == ' ') ++from;
    const std::string key = page.input.substr(from, page.input.find("\r\n", from) - from);
    unsigned char digest[20];
    const std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    websocketpp::sha1::calc(accept.data(), accept.size(), digest);
    const std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Accept: " +
        websocketpp::base64_encode(digest, 20) + "\r\n\r\n" + textFrame(kStarted);
    page.input.erase(0, end + 4);
    page.upgraded = true;
    if (!sendAll(fd, reply)) return false;
  }
  // Client frames: masked, small. A text frame is the page's options; a close ends it.
  while (page.input.size() >= 2) {
    const unsigned char opcode = static_cast<unsigned char>(page.input[0]) & 0x0f;
    std::size_t length = static_cast<unsigned char>(page.input[1]) & 0x7f;
    std::size_t header = 2;
    if (length == 126) {
      if (page.input.size() < 4) return true;
      length = (static_cast<unsigned char>(page.input[2]) << 8) |
               static_cast<unsigned char>(page.input[3]);
      header = 4;
    } else if (length == 127) {
      return false;
    }
    header += 4;  // the mask
    if (page.input.size() < header + length) return true;
    page.input.erase(0, header + length);
    if (opcode == 0x8) {
      sendAll(fd, std::string("\x88\x00", 2));
      return false;
    }
    if (opcode == 0x1 && !page.running) {
      page.running = true;
      if (!sendAll(fd, textFrame(kStarted) + firstSummary)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* schedulePath = std::getenv("FANOUT_SCHEDULE");
  if (argc != 4 || !schedulePath) {
    std::cerr << "usage: FANOUT_SCHEDULE=FILE fanout_floor PORT SCENARIO REPLY_TIMES_FILE\n";
    return 2;
  }
  std::string firstSummary;
  const std::vector<Pass> passes = readSchedule(schedulePath, &firstSummary);
  if (passes.empty()) {
    std::cerr << "fanout_floor: empty schedule " << schedulePath << "\n";
    return 2;
  }

  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int on = 1, off = 0;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::perror("fanout_floor: listen");
    return 1;
  }
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
  const itimerspec everyPass{{0, 25000000}, {0, 25000000}};
  // Pass k is due kPassNs after pass k - 1, the first one pass after the timer is armed.
  const std::int64_t firstPassAt = monotonicNs() + kPassNs;
  timerfd_settime(timer, 0, &everyPass, nullptr);

  const int poller = epoll_create1(0);
  const auto watch = [poller](int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
  };
  watch(listener);
  watch(timer);
  watch(STDIN_FILENO);

  std::unordered_map<int, Page> pages;
  std::vector<int> running;  // the fds of running pages, rebuilt when one starts or ends
  bool runningChanged = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> passTimes;  // due, sent
  passTimes.reserve(1 << 16);
  std::size_t passIndex = 0;
  std::vector<iovec> vectors;
  epoll_event events[256];
  char buffer[4096];
  for (;;) {
    const int ready = epoll_wait(poller, events, 256, -1);
    for (int e = 0; e < ready; ++e) {
      const int fd = events[e].data.fd;
      if (fd == STDIN_FILENO) {
        if (read(STDIN_FILENO, buffer, sizeof buffer) > 0) continue;
        if (FILE* file = std::fopen(argv[3], "w")) {
          for (const auto& at : passTimes) {
            std::fprintf(file, "%lld %lld\n", static_cast<long long>(at.first),
                         static_cast<long long>(at.second));
          }
          std::fclose(file);
        }
        return 0;
      }
      if (fd == listener) {
        for (;;) {
          const int page = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
          if (page < 0) break;
          setsockopt(page, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          pages[page];
          watch(page);
        }
        continue;
      }
      if (fd == timer) {
        std::uint64_t expirations;
        if (read(timer, &expirations, sizeof expirations) < 0) continue;
        // Every pass that has come due is sent, late ones too: none is skipped.
        for (std::uint64_t k = 0; k < expirations; ++k) {
          const std::int64_t due = firstPassAt + static_cast<std::int64_t>(passIndex) * kPassNs;
          passTimes.emplace_back(due, monotonicNs());
          const Pass& pass = passes[passIndex++ % passes.size()];
          if (pass.segments.empty()) continue;
          if (runningChanged) {
            running.clear();
            for (const auto& entry : pages) {
              if (entry.second.running) running.push_back(entry.first);
            }
            runningChanged = false;
          }
          vectors.clear();
          for (const std::string& segment : pass.segments) {
            vectors.push_back({const_cast<char*>(segment.data()), segment.size()});
          }
          msghdr message{};
          message.msg_iov = vectors.data();
          message.msg_iovlen = vectors.size();
          // One write per page; a page whose socket is full loses the pass (counted as lost).
          for (int page : running) sendmsg(page, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        continue;
      }
      Page& page = pages[fd];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      const bool wasRunning = page.running;
      if (got > 0) page.input.append(buffer, static_cast<std::size_t>(got));
      if (got <= 0 || !handleInput(fd, page, firstSummary)) {
        if (page.running) runningChanged = true;
        pages.erase(fd);
        close(fd);
        continue;
      }
      if (page.running != wasRunning) runningChanged = true;
    }
  }
}
