#include "app/bounded_log.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>

#include "app/settings/number_setting.h"

namespace kelvane {
namespace {

// Unbuffered: every write reaches stdout (and the count) at once, under the mutex, and a
// flush of std::cout flushes stdout as before.
class BoundedLogBuffer : public std::streambuf {
 public:
  BoundedLogBuffer(std::uint64_t maxBytes, std::string previousName, StartLogAfresh startAfresh)
      : maxBytes_(maxBytes),
        previousName_(std::move(previousName)),
        startAfresh_(std::move(startAfresh)) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::streamsize done = 0;
    while (done < n) {
      // Up to and including the next line end, or the rest; but never past the bound and its
      // slack, so that no line, however long, takes the file further.
      const std::uint64_t limit = maxBytes_ + kLogLineSlack;
      const std::uint64_t room = written_ < limit ? limit - written_ : 1;
      const std::streamsize most = static_cast<std::streamsize>(
          std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n - done)));
      std::streamsize piece = std::find(s + done, s + done + most, '\n') - (s + done);
      const bool lineEnd = piece < most;
      if (lineEnd) ++piece;
      if (std::fwrite(s + done, 1, static_cast<std::size_t>(piece), stdout) !=
          static_cast<std::size_t>(piece)) {
        return done;
      }
      written_ += static_cast<std::uint64_t>(piece);
      done += piece;
      if ((lineEnd && written_ >= maxBytes_) || written_ >= maxBytes_ + kLogLineSlack) {
        startAfreshLocked();
      }
    }
    return n;
  }

  int sync() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fflush(stdout) == 0 ? 0 : -1;
  }

 private:
  void startAfreshLocked() {
    std::fflush(stdout);
    std::string error;
    const bool moved = startAfresh_(&error);
    const std::uint64_t reached = written_;
    written_ = 0;
    std::string line = "Log file reached " + std::to_string(reached) + " bytes (logMaxBytes " +
                       std::to_string(maxBytes_) + "); ";
    line += moved ? "the lines before this are in " + previousName_ + "\n"
                  : "the lines before this are lost: " + error + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    written_ += line.size();
  }

  const std::uint64_t maxBytes_;
  const std::string previousName_;
  std::mutex mutex_;           // guards written_, stdout's writes and the move
  std::uint64_t written_ = 0;  // bytes in the current file
  StartLogAfresh startAfresh_;
};

}  // namespace

std::optional<std::uint64_t> readLogMaxBytes(SettingsStore& store, std::string* error) {
  try {
    if (const auto stored = readNumberSetting(store, settingEntry(kLogMaxBytesSettingName))) {
      return *stored;
    }
    return kDefaultLogMaxBytes;
  } catch (const SettingRefused& refused) {
    *error = refused.what();
    return std::nullopt;
  }
}

std::string previousLogPath(const std::string& path) {
  return path + ".1";
}

void boundStandardOutput(std::uint64_t maxBytes, const std::string& previousName,
                         StartLogAfresh startAfresh) {
  static BoundedLogBuffer* const buffer =
      new BoundedLogBuffer(maxBytes, previousName, std::move(startAfresh));
  std::cout.rdbuf(buffer);
}

}  // namespace kelvane
