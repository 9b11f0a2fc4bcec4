#include <windows.h>

#include <string>

#include "upload/new_file.h"

namespace kelvane::upload {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace

NewFileResult moveWithoutReplacing(const std::string& from, const std::string& to,
                                   std::string* error) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return NewFileResult::Written;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return NewFileResult::Exists;
  if (error) *error = to + ": error " + std::to_string(code);
  return NewFileResult::Failed;
}

}  // namespace kelvane::upload
