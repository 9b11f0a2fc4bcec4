#include "upload/new_file.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace kelvane::upload {

NewFileResult writeNewFile(const std::string& path, const std::string& content,
                           std::string* error) {
  const std::filesystem::path target = std::filesystem::u8path(path);
  std::error_code code;
  if (std::filesystem::exists(target, code)) return NewFileResult::Exists;
  // A temporary name of its own in the same folder (a move across disks is no move); the
  // dot keeps sync clients that skip hidden files from taking it.
  std::random_device random;
  const std::filesystem::path temporary =
      target.parent_path() /
      ("." + target.filename().u8string() + "." + std::to_string(random() % 1000000) + ".part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      if (error) *error = "cannot write " + temporary.u8string();
      out.close();
      std::filesystem::remove(temporary, code);
      return NewFileResult::Failed;
    }
  }
  const NewFileResult moved = moveWithoutReplacing(temporary.u8string(), path, error);
  if (moved != NewFileResult::Written) std::filesystem::remove(temporary, code);
  return moved;
}

}  // namespace kelvane::upload
