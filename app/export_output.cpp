#include "app/export_output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

std::string systemReason(int number) {
  return number != 0 ? std::strerror(number) : "the system gave no reason";
}

// Writes bytes to path (created or emptied); false with *error set.
bool writeStream(const fs::path& path, std::ios::openmode mode, const std::string& bytes,
                 std::string* error) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | mode);
  if (!out) {
    *error = systemReason(errno);
    return false;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  const int writeErrno = errno;
  out.close();
  if (!out) {
    *error = systemReason(writeErrno != 0 ? writeErrno : errno);
    return false;
  }
  return true;
}

}  // namespace

bool writeFileWhole(const std::string& path, const std::string& bytes, std::string* error) {
  const fs::path target = fs::u8path(path);
  std::error_code code;
  const fs::file_status status = fs::status(target, code);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) {
      *error = "it is a folder";
      return false;
    }
    // A device or a pipe has no name to move a file onto.
    return writeStream(target, std::ios::out, bytes, error);
  }
  std::random_device random;
  const fs::path temporary =
      target.parent_path() /
      fs::u8path("." + target.filename().u8string() + ".kelvane-" + std::to_string(random()));
  if (!writeStream(temporary, std::ios::out | std::ios::trunc, bytes, error)) {
    fs::remove(temporary, code);
    return false;
  }
  fs::rename(temporary, target, code);
  if (code) {
    *error = code.message();
    fs::remove(temporary, code);
    return false;
  }
  return true;
}

bool isInFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code code;
  const fs::path base = fs::weakly_canonical(fs::u8path(folder), code);
  if (code) return false;
  const fs::path target = fs::weakly_canonical(fs::absolute(fs::u8path(path), code), code);
  if (code) return false;
  for (fs::path at = target; !at.empty(); at = at.parent_path()) {
    if (at == base) return true;
    if (at == at.parent_path()) break;
  }
  return false;
}

}  // namespace kelvane
