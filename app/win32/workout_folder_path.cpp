#include <windows.h>

#include <string>

#include "app/workout_logging.h"

namespace kelvane {

std::string workoutFolderPath() {
  // The user's own local application data: %LOCALAPPDATA%.
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), utf8.data(), bytes, nullptr,
                      nullptr);
  return utf8 + "\\Morwen\\Kelvane\\workouts";
}

}  // namespace kelvane
