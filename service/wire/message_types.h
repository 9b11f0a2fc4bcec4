// The names on the wire, each written once: the WebSocket resource the pages open and the
// eight message types, both ways. Pages and sites match these texts exactly, so they are part
// of the system's contract: never respell one.
#pragma once

namespace kelvane {

// The one resource served over WebSocket.
inline constexpr const char kPm3Resource[] = "/pm3";

// Server to page.
inline constexpr const char kStartedMessage[] = "Started";
inline constexpr const char kTrainingDataUpdateMessage[] = "TrainingDataUpdate";
inline constexpr const char kNewStrokePhaseMessage[] = "newStrokePhase";
inline constexpr const char kStrokeDataUpdateMessage[] = "StrokeDataUpdate";
inline constexpr const char kLiveForceUpdateMessage[] = "LiveForceUpdate";
// Only for the pages that ask for it (setOptions' strokeStatistics).
inline constexpr const char kStrokeStatisticsUpdateMessage[] = "StrokeStatisticsUpdate";
inline constexpr const char kErrorMessage[] = "Error";
// Only to pages that direct the monitors.
inline constexpr const char kWorkoutProgrammedMessage[] = "workoutProgrammed";
// Only to pages that asked for race events (setOptions raceEvents).
inline constexpr const char kRaceStateMessage[] = "raceState";

// Page to server.
inline constexpr const char kSetOptionsMessage[] = "setOptions";
inline constexpr const char kResetMessage[] = "reset";
// Directing the monitors (pages of this server's own origin and of controlOrigins only).
inline constexpr const char kProgramWorkoutMessage[] = "programWorkout";
inline constexpr const char kStartRaceMessage[] = "startRace";
inline constexpr const char kCancelRaceMessage[] = "cancelRace";

}  // namespace kelvane
