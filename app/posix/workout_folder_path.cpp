#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "app/workout_logging.h"

namespace kelvane {

std::string workoutFolderPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = data ? data : "";
  // Relative paths in XDG_DATA_HOME are to be ignored, as the base directory rules say.
  if (base.empty() || base.front() != '/') {
    const char* home = std::getenv("HOME");
    std::string folder = home ? home : "";
    if (folder.empty()) {
      const passwd* entry = getpwuid(getuid());
      if (entry && entry->pw_dir) folder = entry->pw_dir;
    }
    if (folder.empty()) return std::string();
    base = folder + "/.local/share";
  }
  return base + "/Morwen/Kelvane/workouts";
}

}  // namespace kelvane
