// Windows: the files live in the user's own local application data, which only the user
// (and the system's administrators) may read; CreateFileW makes them afresh.
#include "workouts/private_file.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace kelvane::workouts {
namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string lastErrorText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

class WindowsPrivateFile : public PrivateFile {
 public:
  explicit WindowsPrivateFile(HANDLE file) : file_(file) {}
  ~WindowsPrivateFile() override { CloseHandle(file_); }

  bool append(const std::string& text, std::string* error) override {
    DWORD written = 0;
    if (!WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
      if (error) *error = lastErrorText();
      return false;
    }
    return true;
  }

  void sync() override { FlushFileBuffers(file_); }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<PrivateFile> createPrivateFile(const std::string& path, std::string* error) {
  // Others may read it while it is written (the pages' downloads), but not delete it: the
  // bound of another Kelvane sharing the folder cannot remove a workout being written.
  const HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = lastErrorText();
    return nullptr;
  }
  return std::make_unique<WindowsPrivateFile>(file);
}

bool isBeingWritten(const std::string&) {
  // The writer's handle shares no deletion: removing such a file fails by itself.
  return false;
}

bool makePrivateFolder(const std::string& folder, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(std::filesystem::u8path(folder), code);
  if (code || !std::filesystem::is_directory(std::filesystem::u8path(folder))) {
    if (error) *error = folder + ": " + (code ? code.message() : "not a folder");
    return false;
  }
  return true;
}

}  // namespace kelvane::workouts
