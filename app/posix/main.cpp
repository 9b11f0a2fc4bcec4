// The console program, build/kelvane: Kelvane's shell on Linux, in the tray application's
// place. Standard output onto the log file, then the start-up both shells share
// (app/startup.h: the identity, the port, the summary secret, publishing, the monitor
// backend, the server), then the banner, the menu and its loop. Everything here runs on the process's
// first thread.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "app/bounded_log.h"
#include "app/monitor_backend.h"
#include "app/posix/command_line.h"
#include "app/posix/console_loop.h"
#include "app/posix/console_menu.h"
#include "app/posix/document_opener.h"
#include "app/posix/file_settings_store.h"
#include "app/posix/log_file.h"
#include "app/posix/start_signal_watch.h"
#include "app/program_files.h"
#include "app/program_identity.h"
#include "app/startup.h"
#include "app/workout_commands.h"
#include "sdk/sim/scenario.h"
#include "server/server_controller.h"

namespace {

constexpr int kBadUsageStatus = 2;
constexpr int kStartFailedStatus = 1;
// The tray application's -1 when the log file cannot be opened.
constexpr int kLogFileStatus = 255;

constexpr const char* kPlatform = "LINUX";

// Ends the process once the server is running. The server and data threads are never
// stopped (they end with the process), so the process ends without running the static
// destructors the libraries' objects would meet while those threads still use them; the
// log is flushed first, as exit would.
[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  kelvane::CommandLine options;
  std::string error;
  if (!kelvane::parseCommandLine(argc, argv, &options, &error)) {
    std::cerr << "kelvane: " << error << "\nTry 'kelvane --help'.\n";
    return kBadUsageStatus;
  }
  if (options.help) {
    const std::string scenarioHelp = kelvane::sim::scenarioHelp();
    std::cout << kelvane::usageText() << "\n" << scenarioHelp;
    if (!scenarioHelp.empty() && scenarioHelp.back() != '\n') std::cout << "\n";
    return 0;
  }
  if (options.version) {
    std::cout << kelvane::kAboutVersionLine << "\n";
    return 0;
  }
  if (options.listMonitors) return kelvane::listUsbMonitors(std::cout);
  if (options.listWorkouts) return kelvane::listWorkouts(std::cout, std::cerr);
  if (options.exportId) {
    return kelvane::exportWorkoutFile(*options.exportId, *options.exportFormat, options.output,
                                      std::cout, std::cerr);
  }
  // A bad --simulate is a bad option: refused before the previous log is emptied.
  kelvane::sim::Scenario scenario;
  if (options.simulate && !kelvane::sim::parseScenario(*options.simulate, &scenario, &error)) {
    std::cerr << "kelvane: the scenario given with --simulate cannot be used: " << error << "\n";
    return kBadUsageStatus;
  }

  // Before any thread exists, so that every thread inherits the mask and only the menu
  // loop takes SIGINT and SIGTERM.
  const int signalFd = kelvane::takeTerminationSignals();
  if (signalFd < 0) {
    std::perror("kelvane: cannot take SIGINT and SIGTERM");
    return kStartFailedStatus;
  }

  // The menu loop takes the signals once it runs; until then this watch does.
  std::optional<kelvane::StartSignalWatch> startWatch(std::in_place, signalFd);

  kelvane::FileSettingsStore store;
  std::string logPath;
  // A bad bound stops the start before the previous log is emptied.
  const std::optional<std::uint64_t> logMaxBytes = kelvane::readLogMaxBytes(store, &error);
  if (!logMaxBytes) {
    std::cerr << "kelvane: " << error << "\n";
    return kStartFailedStatus;
  }
  if (!kelvane::openLogFile(&logPath, *logMaxBytes, &error)) {
    std::cerr << "kelvane: cannot open the log file " << logPath << ": " << error << "\n";
    return kLogFileStatus;
  }

  kelvane::ServerController& controller = kelvane::ServerController::instance();
  kelvane::StartupOptions startup;
  startup.platform = kPlatform;
  startup.port = options.port;
  startup.simulate = options.simulate;
  startup.replay = options.replay;
  startup.replaySpeed = options.speed;
  startup.replayLoop = options.loop;
  startup.record = options.record;
  startup.publishing = kelvane::PublishingOptions{options.mqtt, options.station};
  // Never destroyed (the process ends with _Exit): it holds the publisher, and the broker's
  // last will says offline.
  const kelvane::StartupResult started = kelvane::startServer(store, controller, startup);
  if (!started.started()) {
    std::cerr << "kelvane: " << started.error << "\n";
    return kStartFailedStatus;
  }

  startWatch.reset();

  kelvane::ConsoleMenu::Context context;
  context.ui = &std::cerr;
  context.log = &std::cout;
  context.store = &store;
  context.setPort = [&controller](std::uint16_t port) { controller.setPort(port); };
  context.openFile = [](const std::string& path, const std::string& label) {
    kelvane::openForUser(path, label, std::cerr);
  };
  context.logPath = logPath;
  context.helpPath = kelvane::helpDocumentPath();
  // --port serves this run only; the menu's current port starts from it all the same, as it
  // is the port this run serves.
  kelvane::ConsoleMenu menu(std::move(context), started.port);
  menu.showBanner();
  kelvane::runConsoleLoop(menu, STDIN_FILENO, signalFd);
  endProcess(0);
}
