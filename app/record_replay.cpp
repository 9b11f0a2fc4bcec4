#include "app/record_replay.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "app/program_identity.h"
#include "base/log_text.h"
#include "sdk/record/recording_backend.h"
#include "sdk/record/recording_reader.h"
#include "sdk/sdk_backend.h"

namespace kelvane {
namespace {

void logLine(const std::string& line) {
  std::cout << line << std::endl;
}

// Faster than this and the data thread's passes (25 ms apart) skip most of what was recorded.
constexpr double kFastestReplay = 100;

std::string speedText(double speed) {
  std::ostringstream text;
  text << speed;
  return text.str();
}

}  // namespace

record::RecordingHeader simulatorRecordingHeader(const sim::Scenario& scenario,
                                                 const std::string& scenarioText) {
  record::RecordingHeader header;
  header.backend = "simulated ergometer";
  header.scenario = scenarioText.empty() ? "default" : scenarioText;
  for (int unit = 0; unit < scenario.units; ++unit) {
    header.monitors.push_back({unit, "PM" + std::to_string(scenario.modelOf(unit)), ""});
  }
  return header;
}

bool installReplay(const std::string& path, const record::ReplayOptions& options,
                   std::string* error) {
  record::Recording recording;
  if (!record::loadRecording(path, &recording, error)) {
    *error = "the recording " + *error;
    return false;
  }
  // The header's values are the file's: cut, so that a long one cannot flood the log.
  const record::RecordingHeader& header = recording.header;
  const std::string shownPath = loggedValue(path);
  if (!recording.truncationNote.empty()) {
    logLine("Replay of " + shownPath + ": " + recording.truncationNote);
  }
  std::string what = "SDK backend: replay of " + shownPath + " (" + loggedValue(header.backend);
  if (!header.scenario.empty()) what += " \"" + loggedValue(header.scenario) + "\"";
  what += ", recorded " + loggedValue(header.started) + " by " + loggedValue(header.program) +
          ", " + std::to_string(recording.calls.size()) + " calls), speed " +
          speedText(options.speed) + (options.loop ? ", looping" : "");
  installSdkBackend(new record::ReplayBackend(std::move(recording), options, logLine));
  logLine(what);
  return true;
}

bool recordInstalledBackend(const std::string& path, record::RecordingHeader header,
                            std::string* error, const std::string& replayPath) {
  SdkBackend* serving = installedSdkBackend();
  if (!serving) {
    *error = "cannot record to " + path + ": no monitor backend is installed";
    return false;
  }
  header.program = std::string(kProgramName) + " " + kProgramVersion;
  std::unique_ptr<record::RecordingBackend> recorder =
      record::startRecording(*serving, path, header, error, replayPath);
  if (!recorder) return false;
  installSdkBackend(recorder.release());
  logLine("Recording the SDK calls to " + loggedValue(path));
  return true;
}

bool parseReplaySpeed(const std::string& text, double* speed) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
      value > kFastestReplay) {
    return false;
  }
  *speed = value;
  return true;
}

}  // namespace kelvane
