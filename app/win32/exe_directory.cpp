#include "app/win32/exe_directory.h"

#include <windows.h>

namespace kelvane::win32 {

std::string exeDirectory() {
  char path[260] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  const std::string full(path, length < sizeof(path) ? length : sizeof(path) - 1);
  const std::string::size_type cut = full.find_last_of("\\/");
  return cut == std::string::npos ? full : full.substr(0, cut);
}

}  // namespace kelvane::win32
