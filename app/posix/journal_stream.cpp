#include "app/posix/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace kelvane {
namespace {

// Unbuffered, so that every write reaches xsputn or overflow under the mutex.
class LineCopyBuffer : public std::streambuf {
 public:
  explicit LineCopyBuffer(std::streambuf* log) : log_(log) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::streamsize written = log_->sputn(text, count);
    for (std::streamsize i = 0; i < count; ++i) {
      line_.push_back(text[i]);
      if (text[i] == '\n') writeLine();
    }
    return written;
  }

  int sync() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_->pubsync();
  }

 private:
  // The journal takes a write as it comes; a partial write of a long line is finished.
  void writeLine() {
    std::size_t done = 0;
    while (done < line_.size()) {
      const ssize_t got = ::write(STDERR_FILENO, line_.data() + done, line_.size() - done);
      if (got <= 0) break;  // a journal gone away never holds up the log
      done += static_cast<std::size_t>(got);
    }
    line_.clear();
  }

  std::streambuf* const log_;  // the log file's buffer, not owned
  std::mutex mutex_;           // guards line_ and orders the writes to both
  std::string line_;           // the copy's line not yet ended
};

}  // namespace

bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

void copyLogLinesToStandardError() {
  // Never destroyed: threads log until the process ends.
  static LineCopyBuffer* const copy = new LineCopyBuffer(std::cout.rdbuf());
  std::cout.rdbuf(copy);
}

}  // namespace kelvane
