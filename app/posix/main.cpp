// The console program, build/kelvane: Kelvane's shell on Linux, in the tray application's
// place. Standard output onto the log file, then the start-up both shells share
// (app/startup.h: the identity, the port, the summary secret, publishing, the monitor
// backend, the server), then the banner, the menu and its loop. Without a terminal on
// standard input (a service) there is no menu: the program serves until a signal ends it.
// Everything here runs on the process's first thread.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "app/bounded_log.h"
#include "app/command_line.h"
#include "app/monitor_listing.h"
#include "app/posix/console_loop.h"
#include "app/posix/console_menu.h"
#include "app/posix/document_opener.h"
#include "app/posix/file_settings_store.h"
#include "app/posix/journal_stream.h"
#include "app/posix/listen_failures.h"
#include "app/posix/log_file.h"
#include "app/posix/start_signal_watch.h"
#include "app/program_identity.h"
#include "app/program_paths.h"
#include "app/server_port_move.h"
#include "app/start_checks.h"
#include "app/startup.h"
#include "app/workout_commands.h"
#include "sdk/sim/scenario.h"
#include "server/port_probe.h"
#include "server/server_controller.h"

namespace {

constexpr int kBadUsageStatus = 2;
constexpr int kStartFailedStatus = 1;
// The tray application's -1 when the log file cannot be opened.
constexpr int kLogFileStatus = 255;

constexpr const char* kPlatform = "LINUX";

// The udev rules by the names they are installed under: the package's lets the kelvane
// account's group open the monitors, the source tree's script the desktop user.
#define KELVANE_UDEV_ADVICE                                                               \
  "check that a udev rule lets this user open it (the package installs "                  \
  "70-kelvane-ergometer-group.rules for the kelvane account; from the sources, "          \
  "scripts/install-udev-rule installs 70-kelvane-ergometer.rules for the desktop user); " \
  "close any other program that holds the monitor (such as the maker's own software)."

constexpr const char* kNoMonitorAdvice =
    "No performance monitor found on USB yet. Check that the monitor is on and its USB cable "
    "is plugged into this computer; run kelvane --list-monitors to see whether it can be "
    "opened; " KELVANE_UDEV_ADVICE " A monitor plugged in later is served without a restart.";

constexpr const char* kNoMonitorListedAdvice =
    "Check that the monitor is on and its USB cable is plugged into this "
    "computer; " KELVANE_UDEV_ADVICE;

// Ends the process once the server is running. The server and data threads are never
// stopped (they end with the process), so the process ends without running the static
// destructors the libraries' objects would meet while those threads still use them; the
// log is flushed first, as exit would.
[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// What the set-up leaves for serving. Lives in main until the process ends (never destroyed
// once the server runs: started holds the publisher, and the broker's last will says
// offline).
struct Console {
  int signalFd = -1;
  // No terminal (a service, or input from a file, a pipe or /dev/null): no menu shown (the
  // commands are still taken from a pipe), and a hang-up does not end the program.
  bool terminal = false;
  kelvane::ListenFailures listenFailures;
  kelvane::FileSettingsStore store;
  std::string logPath;
  kelvane::StartupResult started;
};

// Reads the command line into *options; the exit status when it cannot be used.
std::optional<int> readCommandLine(int argc, char** argv, kelvane::CommandLine* options) {
  std::string error;
  if (!kelvane::parseCommandLine(argc, argv, options, &error)) {
    std::cerr << "kelvane: " << error << "\nTry 'kelvane --help'.\n";
    return kBadUsageStatus;
  }
  return std::nullopt;
}

// The commands that do one thing and end (help, version, the listings, an export, an
// upload): their exit status, or nothing when options asks for none of them.
std::optional<int> runOneShotCommand(const kelvane::CommandLine& options) {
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
  if (options.listMonitors) {
    std::ostringstream listing;
    const int status = kelvane::listUsbMonitors(listing);
    std::cout << listing.str();
    if (listing.str().find("No performance monitor found") != std::string::npos) {
      std::cout << kNoMonitorListedAdvice << "\n";
    }
    return status;
  }
  if (options.listWorkouts) return kelvane::listWorkouts(std::cout, std::cerr);
  if (options.exportId) {
    return kelvane::exportWorkoutFile(*options.exportId, *options.exportFormat, options.output,
                                      std::cout, std::cerr);
  }
  if (options.uploadId) {
    kelvane::FileSettingsStore uploadSettings;
    return kelvane::uploadWorkoutNow(*options.uploadId, uploadSettings, std::cout, std::cerr);
  }
  return std::nullopt;
}

// A bad --simulate is a bad option: refused before the previous log is emptied.
bool scenarioUsable(const kelvane::CommandLine& options) {
  kelvane::sim::Scenario scenario;
  std::string error;
  if (options.simulate && !kelvane::sim::parseScenario(*options.simulate, &scenario, &error)) {
    std::cerr << "kelvane: the scenario given with --simulate cannot be used: " << error << "\n";
    return false;
  }
  return true;
}

// Takes the termination signals and makes the pipe of failed listen passes; the exit status
// when either cannot be had.
std::optional<int> takeSignals(Console* console) {
  // Before any thread exists, so that every thread inherits the mask and only the menu
  // loop takes SIGINT and SIGTERM.
  console->signalFd = kelvane::takeTerminationSignals();
  if (console->signalFd < 0) {
    std::perror("kelvane: cannot take SIGINT, SIGTERM and SIGHUP");
    return kStartFailedStatus;
  }
  console->terminal = ::isatty(STDIN_FILENO) == 1;
  if (!console->listenFailures.open()) {
    std::perror("kelvane: cannot make a pipe");
    return kStartFailedStatus;
  }
  return std::nullopt;
}

// Checks the settings and the port, then opens the log file (standard output goes there);
// the exit status when the start stops here.
std::optional<int> openLog(const kelvane::CommandLine& options, Console* console) {
  std::string error;
  // A bad number setting or a port that cannot be served stops the start before the
  // previous log is emptied: it may be the log of a Kelvane serving that port now.
  const kelvane::StartCheck check = kelvane::checkBeforeStart(console->store, options.port);
  if (!check.passed()) {
    std::cerr << "kelvane: " << check.problem;
    if (check.portTaken) {
      std::cerr << ", so nothing is served (the log is left as it is). Choose another port "
                << "with --port N or the setting port.";
    }
    std::cerr << "\n";
    return kStartFailedStatus;
  }
  const std::optional<std::uint64_t> logMaxBytes = kelvane::readLogMaxBytes(console->store, &error);
  if (!logMaxBytes) {
    std::cerr << "kelvane: " << error << "\n";
    return kStartFailedStatus;
  }
  if (!kelvane::openLogFile(&console->logPath, *logMaxBytes, &error)) {
    std::cerr << "kelvane: cannot open the log file " << console->logPath << ": " << error << "\n";
    return kLogFileStatus;
  }
  if (kelvane::standardErrorIsJournal()) kelvane::copyLogLinesToStandardError();
  return std::nullopt;
}

// The shared start-up (app/startup.h), the server serving at its end; the exit status when
// it does not start.
std::optional<int> startServing(const kelvane::CommandLine& options, Console* console) {
  kelvane::ServerController& controller = kelvane::ServerController::instance();
  const kelvane::StartupOptions startup =
      kelvane::startupOptionsFrom(options, kPlatform, kNoMonitorAdvice);
  // Reported on this thread by the console's loop.
  kelvane::ListenFailures* const listenFailures = &console->listenFailures;
  controller.setListenFailureHandler([listenFailures](std::uint16_t port, const std::string& what) {
    listenFailures->post(port, what);
  });
  console->started = kelvane::startServer(console->store, controller, startup);
  if (!console->started.started()) {
    std::cerr << "kelvane: " << console->started.error << "\n";
    // A --replay or --record file that cannot be used: bad usage, its reason said.
    return console->started.badUsage ? kBadUsageStatus : kStartFailedStatus;
  }
  return std::nullopt;
}

// Everything from the signals to the server serving; the exit status when the start stops.
std::optional<int> setUp(const kelvane::CommandLine& options, Console* console) {
  if (const std::optional<int> status = takeSignals(console)) return status;
  // The menu loop takes the signals once it runs; until then this watch does.
  const kelvane::StartSignalWatch startWatch(console->signalFd);
  if (const std::optional<int> status = openLog(options, console)) return status;
  return startServing(options, console);
}

// The help document beside the program, or, installed (cmake --install, the package), among
// the documents: PREFIX/share/doc/kelvane/ beside PREFIX/bin/kelvane.
std::string helpDocument() {
  const std::string beside = kelvane::helpDocumentPath();
  if (::access(beside.c_str(), R_OK) == 0) return beside;
  const std::string installed =
      kelvane::pathInFolder(kelvane::directoryPart(kelvane::exeDirectory()),
                            std::string("share/doc/kelvane/") + kelvane::kHelpFileName);
  return ::access(installed.c_str(), R_OK) == 0 ? installed : beside;
}

kelvane::ConsoleMenu::Context menuContext(Console& console) {
  kelvane::ServerController& controller = kelvane::ServerController::instance();
  const kelvane::StartupResult& started = console.started;
  kelvane::ConsoleMenu::Context context;
  context.ui = &std::cerr;
  context.log = &std::cout;
  context.store = &console.store;
  context.setPort = [&controller, &started](std::uint16_t port) {
    return kelvane::moveServerToPort(controller, started.listenAddress, port);
  };
  context.openFile = [](const std::string& path, const std::string& label) {
    kelvane::openForUser(path, label, std::cerr);
  };
  context.logPath = console.logPath;
  context.terminal = console.terminal;
  context.helpPath = helpDocument();
  context.served = kelvane::describeServedSource(started.source);
  if (kelvane::noMonitorFound(started.source)) context.noMonitorAdvice = kNoMonitorAdvice;
  context.listenAddress = started.listenAddress;
  context.machineAddresses = kelvane::machineNetworkAddresses();
  return context;
}

// The listen passes that failed since the last call, told on the menu, or, without a
// terminal, the exit status that ends the program.
std::optional<int> reportListenFailures(Console& console, kelvane::ConsoleMenu& menu) {
  const std::string& listenAddress = console.started.listenAddress;
  for (const kelvane::ListenFailures::Failure& failure : console.listenFailures.take()) {
    const std::string problem = kelvane::describeListenProblem(
        kelvane::probeListenPort(listenAddress, failure.port), failure.port, listenAddress);
    std::cout << problem << ": nothing is served (" << failure.what << ")" << std::endl;
    if (!console.terminal) {
      // A service manager sees the failure, and may start the program again later.
      std::cerr << "kelvane: " << problem << ", so nothing is served. Choose another port "
                << "with --port N or the setting port.\n";
      return kStartFailedStatus;
    }
    menu.showListenProblem(problem);
    menu.showPrompt();
  }
  return std::nullopt;
}

// The banner (or the start line), then the menu's loop until a command or a signal ends the
// program, then the end of the process.
[[noreturn]] void serveUntilTheEnd(Console& console, kelvane::ConsoleMenu& menu) {
  if (console.terminal) {
    menu.showBanner();
  } else {
    menu.showStart();
  }
  kelvane::ConsoleLoopHooks hooks;
  hooks.hangupEnds = console.terminal;
  hooks.log = &std::cout;
  hooks.wakeFd = console.listenFailures.readFd();
  hooks.wake = [&console, &menu] { return reportListenFailures(console, menu); };
  endProcess(kelvane::runConsoleLoop(&menu, STDIN_FILENO, console.signalFd, hooks));
}

}  // namespace

int main(int argc, char** argv) {
  // Started with a standard stream closed (as a service may be), the first descriptor
  // opened would take its number: the signals' descriptor read as input, the log file's
  // redirection closing another. /dev/null holds each such number instead.
  kelvane::openMissingStandardStreams();
  kelvane::CommandLine options;
  if (const std::optional<int> status = readCommandLine(argc, argv, &options)) return *status;
  if (const std::optional<int> status = runOneShotCommand(options)) return *status;
  if (!scenarioUsable(options)) return kBadUsageStatus;

  Console console;
  if (const std::optional<int> status = setUp(options, &console)) return *status;
  // --port serves this run only; the menu's current port starts from it all the same, as it
  // is the port this run serves.
  kelvane::ConsoleMenu menu(menuContext(console), console.started.port);
  serveUntilTheEnd(console, menu);
}
