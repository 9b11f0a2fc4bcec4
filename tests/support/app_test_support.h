// Small helpers for the shell's tests: a private temporary folder, a scoped environment
// variable, an in-memory settings store, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "app/settings/settings_store.h"

namespace kelvane::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryTestFolder {
 public:
  TemporaryTestFolder() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X characters in
    // place, which is why it needs the string's writable buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvane-test-XXXXXX";
    // ADD_FAILURE is used because the ASSERT macros return from the function, which a constructor
    // does not allow.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  // A copy would remove the folder while the other object still used it.
  TemporaryTestFolder(const TemporaryTestFolder&) = delete;
  TemporaryTestFolder& operator=(const TemporaryTestFolder&) = delete;
  ~TemporaryTestFolder() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::optional<std::string>& value)
      : name_(name) {
    // The old value is copied before the change, since setenv or unsetenv may invalidate the
    // pointer from getenv. An empty previous_ means the variable was not set, which differs from
    // set to an empty text. Scopes on the same name must end in reverse order to restore the first
    // value.
    if (const char* old = std::getenv(name.c_str())) previous_ = old;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Returns nullopt when the file cannot be opened; an empty file gives an empty string.
inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // ASSERT_TRUE returns only from this helper, so the calling test carries on after a failure.
  ASSERT_TRUE(out.good()) << path;
}

inline mode_t permissionsOf(const std::string& path) {
  struct stat info {};
  // lstat looks at a symbolic link itself, not its target. The -1 result cannot equal a real one,
  // which is at most 07777.
  if (::lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  return info.st_mode & 07777;
}

// A settings store in memory, with switches to make its writes fail.
class MemorySettingsStore : public SettingsStore {
 public:
  std::optional<std::uint32_t> readNumber(const std::string& name) override {
    auto found = numbers.find(name);
    if (found == numbers.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> readText(const std::string& name) override {
    auto found = texts.find(name);
    if (found == texts.end()) return std::nullopt;
    return found->second;
  }
  bool writeNumber(const std::string& name, std::uint32_t value) override {
    // Counted before the failure switch is checked, so writes includes failed attempts.
    ++writes;
    if (failValueWrites) return false;
    numbers[name] = value;
    return true;
  }
  bool writeText(const std::string& name, const std::string& value) override {
    ++writes;
    if (failValueWrites) return false;
    texts[name] = value;
    return true;
  }
  // Affects only this answer: writeNumber and writeText do not look at failOpen.
  bool openForWriting() override { return !failOpen; }

  // Numbers and texts are kept apart, so one name can hold both. The maps are public for tests to
  // fill and inspect directly, without adding to writes.
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::string, std::string> texts;
  int writes = 0;
  bool failOpen = false;
  bool failValueWrites = false;
};

}  // namespace kelvane::test
