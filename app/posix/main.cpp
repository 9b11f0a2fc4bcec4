// The console program, build/kelvane: Kelvane's shell on Linux, in the tray application's
// place. Start-up in the tray's order: standard output onto the log file, the identity,
// the port, the summary secret, the simulated ergometer, the server; then the banner, the
// menu and its loop. Everything here runs on the process's first thread.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/connection_limit_settings.h"
#include "app/access_settings.h"
#include "app/bounded_log.h"
#include "app/monitor_backend.h"
#include "app/port_setting.h"
#include "app/posix/command_line.h"
#include "app/posix/console_loop.h"
#include "app/posix/console_menu.h"
#include "app/posix/document_opener.h"
#include "app/posix/file_settings_store.h"
#include "app/posix/log_file.h"
#include "app/program_files.h"
#include "app/program_identity.h"
#include "app/summary_secret.h"
#include "app/whole_number.h"
#include "sdk/sim/scenario.h"
#include "server/server_controller.h"

namespace {

constexpr int kBadUsageStatus = 2;
constexpr int kStartFailedStatus = 1;
// The tray application's -1 when the log file cannot be opened.
constexpr int kLogFileStatus = 255;

constexpr const char* kPlatform = "LINUX";
constexpr const char* kSimulateSettingName = "simulate";

// Ends the process once the server is running. The server and data threads are never
// stopped (they end with the process), so the process ends without running the static
// destructors the libraries' objects would meet while those threads still use them; the
// log is flushed first, as exit would.
[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

bool parseScenarioOrSay(const std::string& scenarioSpec, const std::string& source,
                        kelvane::sim::Scenario* scenario) {
  std::string error;
  if (kelvane::sim::parseScenario(scenarioSpec, scenario, &error)) return true;
  std::cerr << "kelvane: the scenario " << source << " cannot be used: " << error << "\n";
  return false;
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
  // A bad --simulate is a bad option: refused before the previous log is emptied.
  kelvane::sim::Scenario scenario;
  if (options.simulate &&
      !parseScenarioOrSay(*options.simulate, "given with --simulate", &scenario)) {
    return kBadUsageStatus;
  }

  // Before any thread exists, so that every thread inherits the mask and only the menu
  // loop takes SIGINT and SIGTERM.
  const int signalFd = kelvane::takeTerminationSignals();
  if (signalFd < 0) {
    std::perror("kelvane: cannot take SIGINT and SIGTERM");
    return kStartFailedStatus;
  }

  kelvane::FileSettingsStore store;
  std::string logPath;
  if (!kelvane::openLogFile(&logPath, kelvane::readLogMaxBytes(store), &error)) {
    std::cerr << "kelvane: cannot open the log file " << logPath << ": " << error << "\n";
    return kLogFileStatus;
  }

  kelvane::ServerController& controller = kelvane::ServerController::instance();
  controller.setIdentity(kPlatform, kelvane::kProgramVersion);

  // --port serves this run only; the menu's current port starts from it all the same,
  // as it is the port this run serves.
  const std::uint32_t currentPort = options.port ? *options.port : kelvane::readPortSetting(store);

  try {
    controller.setSummarySecret(kelvane::loadSummarySecret(store));
  } catch (const std::runtime_error& failure) {
    std::cerr << "kelvane: " << failure.what() << "\n";
    return kStartFailedStatus;
  }

  std::string scenarioText = options.simulate.value_or("");
  if (!options.simulate) {
    if (std::optional<std::string> stored = store.readText(kSimulateSettingName)) {
      // Trimmed: a value written by hand often ends in a line end.
      const std::string scenarioSpec(kelvane::trimAsciiSpace(*stored));
      scenarioText = scenarioSpec;
      if (!parseScenarioOrSay(scenarioSpec,
                              std::string("in the setting ") + kSimulateSettingName + " (" +
                                  store.pathOf(kSimulateSettingName) + ")",
                              &scenario)) {
        return kStartFailedStatus;
      }
    }
  }
  kelvane::installSimulatedErgometer(scenario, scenarioText);
  controller.setConnectionLimits(kelvane::readConnectionLimits(store));
  kelvane::AccessSettings access;
  if (!kelvane::readAccessSettings(store, &access, &error)) {
    std::cerr << "kelvane: " << error << "\n";
    return kStartFailedStatus;
  }
  controller.setListenAddress(access.listenAddress);
  controller.setConnectionPolicy(access.policy);

  controller.setPort(kelvane::portToServe(currentPort));
  controller.start();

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
  kelvane::ConsoleMenu menu(std::move(context), currentPort);
  menu.showBanner();
  kelvane::runConsoleLoop(menu, STDIN_FILENO, signalFd);
  endProcess(0);
}
