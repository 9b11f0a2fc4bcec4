#include <windows.h>

#include "app/program_paths.h"

namespace kelvane {

std::string executablePath() {
  // The buffer the program has always used for its own path.
  char path[260] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (length == 0) return std::string();
  return std::string(path, length < sizeof(path) ? length : sizeof(path) - 1);
}

}  // namespace kelvane
