#include "app/startup.h"

#include "service/web_socket_handler.h"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/bluetooth_peripheral.h"
#include "app/monitor_backend.h"
#include "app/program_identity.h"
#include "app/publishing.h"
#include "app/race_running.h"
#include "app/settings/access_settings.h"
#include "app/settings/connection_limit_settings.h"
#include "app/settings/number_setting.h"
#include "app/settings/port_setting.h"
#include "app/settings/summary_secret.h"
#include "app/workout_logging.h"

namespace kelvane {

StartupResult startServer(SettingsStore& store, ServerController& controller,
                          const StartupOptions& options) {
  StartupResult result;
  try {
    controller.setIdentity(options.platform, kProgramVersion);
    // Every number setting, in its range, before anything starts (app/settings/number_setting.h).
    checkNumberSettings(store);
    result.port = options.port ? *options.port : readPortSetting(store);
    controller.setSummarySecret(loadSummarySecret(store));
    // Lines about this start wait in startLog and go out right after the server's start
    // line, which stays the first line of each start.
    std::stringstream startLog;
    if (options.publishing) {
      result.publisher = startPublishing(*options.publishing, store, controller.webSocketHandler(),
                                         kProgramVersion, startLog, std::cout);
    }
    result.bluetooth = startBluetooth(options.bluetooth, store, controller.webSocketHandler(),
                                      startLog, std::cout);
    result.workoutLog = startWorkoutLog(store, controller.webSocketHandler(), startLog, std::cout);
    // Which monitors are served: the one step that chooses and installs the SDK backend.
    std::vector<std::string> notes = installMonitorBackend(store, options, &result.source);
    result.races = startRaceJudge(controller.webSocketHandler(), result.workoutLog != nullptr,
                                  result.publisher.get(), startLog);
    controller.setConnectionLimits(readConnectionLimits(store, startLog));
    for (std::string line; std::getline(startLog, line);) notes.push_back(line);
    AccessSettings access;
    std::string accessError;
    std::ostringstream accessLine;
    if (!readAccessSettings(store, &access, &accessError, accessLine)) {
      throw std::runtime_error(accessError);
    }
    controller.setListenAddress(access.listenAddress);
    controller.setConnectionPolicy(access.policy);
    // GET /monitors and the race's lane names: each monitor is asked who it is once ready.
    controller.webSocketHandler().identities().enabled = true;
    std::string line = accessLine.str();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    notes.push_back(line);
    result.listenAddress = access.listenAddress;
    result.addresses =
        pageAddresses(portToServe(result.port), access.listenAddress, machineNetworkAddresses());
    notes.push_back(servedLine(result.source, result.addresses));
    if (noMonitorFound(result.source) && !options.noMonitorAdvice.empty()) {
      notes.push_back(options.noMonitorAdvice);
    }
    notes.insert(notes.end(), options.startNotes.begin(), options.startNotes.end());
    controller.setStartNotes(std::move(notes));
    // The server is not running yet: this only stores the port (its low 16 bits).
    controller.setPort(portToServe(result.port));
    controller.start();
  } catch (const OptionError& failure) {
    result.error = failure.what();
    result.badUsage = true;
  } catch (const std::runtime_error& failure) {
    result.error = failure.what();
  }
  return result;
}

}  // namespace kelvane
