// LogSink: an std::ostream that any thread may write to while the test reads what arrived
// and waits for a text. Every write and read takes its mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace kelvane::test {

class LogSink : public std::ostream {
 public:
  LogSink() : std::ostream(&buffer_) {}

  std::string text() const {
    std::lock_guard<std::mutex> lock(buffer_.mutex);
    return buffer_.text;
  }
  bool waitFor(const std::string& part,
               std::chrono::milliseconds timeout = std::chrono::seconds(30), std::size_t from = 0) {
    std::unique_lock<std::mutex> lock(buffer_.mutex);
    return buffer_.changed.wait_for(lock, timeout, [&] {
      return buffer_.text.size() > from && buffer_.text.find(part, from) != std::string::npos;
    });
  }
  std::size_t size() const { return text().size(); }

 private:
  struct Buffer : std::streambuf {
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        const char ch = static_cast<char>(c);
        xsputn(&ch, 1);
      }
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> lock(mutex);
      text.append(s, static_cast<std::size_t>(n));
      changed.notify_all();
      return n;
    }
    mutable std::mutex mutex;  // guards text
    std::condition_variable changed;
    std::string text;
  };
  Buffer buffer_;
};

}  // namespace kelvane::test
