// Recording and replay as the shells start them: a replay of a recording installed as the
// monitor backend, and the backend that serves wrapped in a recording. Called once at start-up
// on the shell's thread, after the log is open and before the server starts. The backends
// made here are never destroyed: the data thread may call them until the process ends.
#pragma once

#include <string>

#include "sdk/record/recording_format.h"
#include "sdk/record/replay_backend.h"
#include "sdk/sim/scenario.h"

namespace kelvane {

// What a recording's header says about the simulated ergometer serving scenario, given by
// the user as scenarioText (empty for the default).
record::RecordingHeader simulatorRecordingHeader(const sim::Scenario& scenario,
                                                 const std::string& scenarioText);

// Installs a replay of the recording at path for the process and logs what it replays (and a
// cut last line, when there is one). False with a message naming the file, the line and what
// was expected there when the recording cannot be read.
bool installReplay(const std::string& path, const record::ReplayOptions& options,
                   std::string* error);

// Wraps the installed backend in a recording to path (created, or emptied) with header
// (the program's name and version are filled in here) and installs the wrapper; logs it.
// False with the reason when the file cannot be created or written, is a symbolic link, or
// is the file replayPath names (the recording being replayed; empty for none).
bool recordInstalledBackend(const std::string& path, record::RecordingHeader header,
                            std::string* error, const std::string& replayPath = {});

// Reads a replay speed factor: a number above 0 and at most 100 ("2", "0.5"); false when the
// text is anything else.
bool parseReplaySpeed(const std::string& text, double* speed);

}  // namespace kelvane
