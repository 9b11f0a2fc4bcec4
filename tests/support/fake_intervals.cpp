#include "tests/support/fake_intervals.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "workouts/fit_file.h"

namespace kelvane::test {
namespace {

std::string base64(const std::string& text) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const unsigned n =
        (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == text.size()) {
    const unsigned n = (unsigned char)text[i] << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string header(const std::string& head, const std::string& name) {
  const std::string lowered = lower(head);
  const std::size_t at = lowered.find("\r\n" + lower(name) + ":");
  if (at == std::string::npos) return "";
  const std::size_t begin = head.find_first_not_of(' ', at + name.size() + 3);
  const std::size_t end = head.find("\r\n", begin);
  return head.substr(begin, end - begin);
}

std::string queryValue(const std::string& target, const std::string& name) {
  const std::size_t query = target.find('?');
  if (query == std::string::npos) return "";
  const std::string items = "&" + target.substr(query + 1);
  const std::size_t at = items.find("&" + name + "=");
  if (at == std::string::npos) return "";
  const std::size_t begin = at + name.size() + 2;
  return items.substr(begin, items.find('&', begin) - begin);
}

// A whole FIT: its header's size and ".FIT", the data size it names, both CRCs right.
bool isWholeFit(const std::string& file) {
  if (file.size() < 16) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const std::size_t headerSize = bytes[0];
  if (headerSize != 14 || file.compare(8, 4, ".FIT") != 0) return false;
  const std::size_t dataSize =
      bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::size_t(bytes[7]) << 24;
  if (headerSize + dataSize + 2 != file.size()) return false;
  if (workouts::fitCrc(bytes, 12) != (bytes[12] | bytes[13] << 8)) return false;
  return workouts::fitCrc(bytes, file.size()) == 0;
}

void sendAll(int client, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void reply(int client, int status, const std::string& reason, const std::string& body,
           const std::string& extra = "") {
  sendAll(client, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" +
                      body);
}

}  // namespace

FakeIntervals::FakeIntervals(std::string athleteId, std::string apiKey, std::uint16_t port)
    : athleteId_(std::move(athleteId)), apiKey_(std::move(apiKey)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    ::close(listener_);
    throw std::runtime_error("the fake intervals.icu cannot listen");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeIntervals::~FakeIntervals() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void FakeIntervals::script(std::vector<ScriptedAnswer> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_.insert(scripted_.end(), answers.begin(), answers.end());
}

void FakeIntervals::setApiKey(const std::string& apiKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  apiKey_ = apiKey;
}

std::vector<FakeUpload> FakeIntervals::uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

bool FakeIntervals::waitForRequests(int count, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (requests_ < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FakeIntervals::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    timeval limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    answer(client);
    ::close(client);
  }
}

void FakeIntervals::answer(int client) {
  std::string request;
  char buffer[65536];
  std::size_t headEnd = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = request.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        length = std::strtoul(header(request.substr(0, headEnd + 2), "Content-Length").c_str(),
                              nullptr, 10);
      }
    }
    if (headEnd != std::string::npos && request.size() >= headEnd + 4 + length) break;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
    if (request.size() > 64 * 1024 * 1024) return;
  }
  ++requests_;
  const std::string head = request.substr(0, headEnd + 2);
  const std::string body = request.substr(headEnd + 4, length);
  const std::string line = head.substr(0, head.find("\r\n"));
  const std::string method = line.substr(0, line.find(' '));
  const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
  const std::string path = target.substr(0, target.find('?'));
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    key = apiKey_;
  }
  if (header(head, "Authorization") != "Basic " + base64("API_KEY:" + key)) {
    ++unauthorised_;
    reply(client, 401, "Unauthorized", "{\"status\":401,\"error\":\"Unauthorized\"}",
          "WWW-Authenticate: Basic realm=\"intervals.icu\"\r\n");
    return;
  }
  const std::string prefix = "/api/v1/athlete/";
  const std::string suffix = "/activities";
  if (method != "POST" || path.rfind(prefix, 0) != 0 ||
      path.size() <= prefix.size() + suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    reply(client, 404, "Not Found", "{\"status\":404,\"error\":\"Not Found\"}");
    return;
  }
  const std::string athlete =
      path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (athlete != athleteId_ && athlete != "0") {
    reply(client, 403, "Forbidden", "{\"status\":403,\"error\":\"Access denied\"}");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scripted_.empty()) {
      const ScriptedAnswer scripted = scripted_.front();
      scripted_.pop_front();
      reply(client, scripted.status,
            scripted.status == 429 ? "Too Many Requests" : "Service Unavailable",
            "{\"status\":" + std::to_string(scripted.status) + ",\"error\":\"try again later\"}",
            scripted.retryAfter.empty() ? "" : "Retry-After: " + scripted.retryAfter + "\r\n");
      return;
    }
  }
  // multipart/form-data; boundary=...: the part named "file".
  const std::string type = header(head, "Content-Type");
  const std::size_t b = type.find("boundary=");
  if (type.rfind("multipart/form-data", 0) != 0 || b == std::string::npos) {
    reply(client, 400, "Bad Request", "{\"status\":400,\"error\":\"Expected multipart file\"}");
    return;
  }
  const std::string boundary = "--" + type.substr(b + 9);
  const std::size_t partStart = body.find(boundary + "\r\n");
  const std::size_t partHeadEnd = body.find("\r\n\r\n", partStart);
  const std::size_t partEnd = body.find("\r\n" + boundary + "--", partHeadEnd);
  if (partStart != 0 || partHeadEnd == std::string::npos || partEnd == std::string::npos) {
    reply(client, 400, "Bad Request", "{\"status\":400,\"error\":\"Expected multipart file\"}");
    return;
  }
  const std::string partHead = body.substr(0, partHeadEnd + 2);
  const std::string disposition =
      header(partHead.substr(partHead.find("\r\n")), "Content-Disposition");
  const std::size_t nameAt = disposition.find("filename=\"");
  if (disposition.find("name=\"file\"") == std::string::npos || nameAt == std::string::npos) {
    reply(client, 400, "Bad Request", "{\"status\":400,\"error\":\"Expected multipart file\"}");
    return;
  }
  FakeUpload upload;
  upload.athleteId = athlete;
  upload.externalId = queryValue(target, "external_id");
  upload.fileName =
      disposition.substr(nameAt + 10, disposition.find('"', nameAt + 10) - nameAt - 10);
  upload.file = body.substr(partHeadEnd + 4, partEnd - partHeadEnd - 4);
  upload.wholeFit = isWholeFit(upload.file);
  std::size_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uploads_.push_back(upload);
    number = uploads_.size();
  }
  const std::string id = "i" + std::to_string(1000 + number);
  reply(client, 201, "Created",
        "{\"icu_athlete_id\":\"" + athleteId_ + "\",\"id\":\"" + id +
            "\",\"activities\":[{\"id\":\"" + id + "\"}]}");
}

}  // namespace kelvane::test
