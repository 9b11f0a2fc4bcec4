#include "app/posix/document_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kelvane {
namespace {

// Programs started and not yet reaped. Only the shell's thread touches it.
std::vector<pid_t>& startedPrograms() {
  static std::vector<pid_t> started;
  return started;
}

void reapFinishedPrograms() {
  std::vector<pid_t>& started = startedPrograms();
  for (auto it = started.begin(); it != started.end();) {
    int status = 0;
    const pid_t result = ::waitpid(*it, &status, WNOHANG);
    it = result == 0 ? it + 1 : started.erase(it);
  }
}

bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

bool hasDesktop() {
  return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

bool startProgram(const std::vector<std::string>& argv, std::string* error) {
  reapFinishedPrograms();
  if (argv.empty()) {
    *error = "no program given";
    return false;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The shell blocks SIGINT and SIGTERM to take them through a signalfd; the program
  // started must get them as usual.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  const int result =
      posix_spawnp(&child, arguments[0], &actions, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *error = std::strerror(result);
    return false;
  }
  startedPrograms().push_back(child);
  return true;
}

void openForUser(const std::string& path, const std::string& what, std::ostream& ui) {
  if (hasDesktop()) {
    std::string error;
    if (startProgram({"xdg-open", path}, &error)) {
      ui << "Opening " << path << " with xdg-open\n";
      return;
    }
    ui << "Could not start xdg-open (" << error << ").\n";
  }
  ui << what << ": " << path << "\n";
}

}  // namespace kelvane
