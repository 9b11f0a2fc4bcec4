#include "app/posix/file_settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/whole_number.h"

namespace kelvane {
namespace {

// A value name is one path component of our own choosing; anything that could reach
// outside the folder is refused.
bool isValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string environmentValue(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? std::string(value) : std::string();
}

std::string homeFolder() {
  std::string home = environmentValue("HOME");
  if (!home.empty()) return home;
  const passwd* entry = getpwuid(getuid());
  if (entry && entry->pw_dir) return entry->pw_dir;
  return std::string();
}

bool writeAll(int fd, const std::string& content) {
  const char* next = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Makes path and every missing folder above it, each new one with mode 0700.
bool makeFolders(const std::string& path) {
  if (path.empty()) return false;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) {
    return false;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // Another process may have made it in the meantime.
  return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

FileSettingsStore::FileSettingsStore() : FileSettingsStore(defaultSettingsFolder()) {}

FileSettingsStore::FileSettingsStore(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string FileSettingsStore::defaultSettingsFolder() {
  std::string base = environmentValue("XDG_CONFIG_HOME");
  // Relative paths in XDG_CONFIG_HOME are to be ignored, as the base directory rules say.
  if (base.empty() || base.front() != '/') {
    const std::string home = homeFolder();
    if (home.empty()) return std::string();
    base = home + "/.config";
  }
  return base + "/Morwen/Kelvane";
}

std::string FileSettingsStore::pathOf(const std::string& name) const {
  return folder_ + "/" + name;
}

std::string FileSettingsStore::describe(const std::string& name) const {
  return "The value of the setting " + name + " (" + pathOf(name) + ")";
}

std::optional<std::string> FileSettingsStore::readText(const std::string& name) {
  if (folder_.empty() || !isValidName(name)) return std::nullopt;
  const int fd = ::open(pathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::optional<std::uint32_t> FileSettingsStore::readNumber(const std::string& name) {
  const std::optional<std::string> text = readText(name);
  if (!text) return std::nullopt;
  // White space around the digits is allowed, so a value written by hand with a line end
  // still reads.
  const std::optional<std::uint64_t> value =
      parseWholeNumber(*text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

bool FileSettingsStore::writeNumber(const std::string& name, std::uint32_t value) {
  return replaceFile(name, std::to_string(value));
}

bool FileSettingsStore::writeText(const std::string& name, const std::string& value) {
  return replaceFile(name, value);
}

bool FileSettingsStore::openForWriting() {
  return makeFolders(folder_);
}

bool FileSettingsStore::replaceFile(const std::string& name, const std::string& content) {
  if (!isValidName(name) || !openForWriting()) return false;
  // The temporary name starts with a dot and never equals a value name, so a crash
  // between creating and renaming leaves nothing a read would take for a value.
  std::string temporary = folder_ + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), pathOf(name).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncFolder(folder_);
  return true;
}

}  // namespace kelvane
