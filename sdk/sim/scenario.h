// What the simulated ergometer simulates: how many monitors, how their rower rows, which
// workout, its timing and the faults to inject. Plain data with the defaults of a machine
// without a scenario (one PM5, just row, 24 strokes per minute, 2:05 per 500 m).
//
// parseScenario reads the text form given as `kelvane --simulate SPEC` or stored as the
// settings value "simulate": comma-separated key=value pairs, e.g.
// "units=2,workout=2000m,rate=28,pace=1:55"; model, rate and pace also take one value per
// unit joined by '/' ("units=3,pace=1:55/2:05/2:15"). Pure functions; any thread.
// A Scenario built in code must keep its fields within the ranges parseScenario accepts
// (scenarioHelp lists them); the ergometer does not check them again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::sim {

enum class WorkoutKind {
  JustRow,        // workout type 1, never ends
  FixedDistance,  // workout type 3, ends at `metres`
  FixedTime,      // workout type 5, ends at `seconds`
  // Only as programmed by a page (never from a scenario's text):
  FixedCalories,      // workout type 10, ends at `calories`
  DistanceIntervals,  // workout type 8: `intervals` of `metres`, `intervalRestSeconds` after each
  TimeIntervals,      // workout type 8: `intervals` of `seconds`, the same rest
};

struct WorkoutPlan {
  WorkoutKind kind = WorkoutKind::JustRow;
  double metres = 0;    // the target of FixedDistance
  double seconds = 0;   // the target of FixedTime
  double calories = 0;  // the target of FixedCalories
  int intervals = 0;
  double intervalRestSeconds = 0;
};

// The faults to inject. Times count from the moment the ergometer object was constructed.
struct FaultPlan {
  static constexpr int kEveryUnit = -1;
  int unit = 0;  // which unit (in scenario order) the faults hit, or kEveryUnit

  // Unplugged from unplugAt until replugAt (for good when replugAt is empty). While unplugged
  // discovery does not count the unit and commands to it fail; after the replug it answers
  // again once a discovery has found it anew, as a device plugged back into USB would.
  std::optional<double> unplugAtSeconds;
  std::optional<double> replugAtSeconds;
  // Plugged in for the first time at plugInAt (a monitor plugged in while others are
  // served): until then discovery does not count the unit, which then takes the next number
  // free, as a new device on USB would. An unplug, if any, comes later.
  std::optional<double> plugInAtSeconds;

  // Exchanges holding the command byte failCommand fail with failCode, from failAt on, for
  // the first failCount such exchanges (0 = every one).
  std::optional<std::uint8_t> failCommand;
  std::int16_t failCode = 0;
  double failAtSeconds = 0;
  unsigned failCount = 1;

  // This share of replies (0 to 1) comes back with random counts and data bytes.
  double garbleFraction = 0;
};

struct Scenario {
  int units = 1;
  // Models by the digit of their product name (3, 4 or 5): one entry for every unit, or one
  // per unit in unit order. Use modelOf().
  std::vector<int> models{5};
  WorkoutPlan workout;
  // The rate and pace of every unit; one per unit in unit order where the per-unit lists
  // are given (rate=20/24/28, pace=1:55/2:05/2:15). Use rateOf() and paceOf().
  double strokesPerMinute = 24;
  double paceSecondsPer500m = 125;  // 2:05
  std::vector<double> unitStrokesPerMinute;
  std::vector<double> unitPacesSecondsPer500m;
  int dragFactor = 120;
  double startSeconds = 5;  // flywheel at rest, workout waiting, before the first stroke
  double restSeconds = 20;  // waiting between the end of a fixed workout and the next one
  std::uint64_t seed = 1;
  int gapMs = 0;    // least time between two exchanges with one unit (a real PM needs 50)
  int delayMs = 0;  // added to every exchange
  // When false (the default) the standard CSAFE work time (0xA0) and horizontal distance
  // (0xA1) read 0, so that the monitor layer takes its workout duration and distance from the
  // PM's own work time and work distance.
  bool standardValues = false;
  // Whether a heart-rate strap is paired with every unit; without one the monitor answers
  // "no heart rate" (0).
  bool heartRateStrap = true;
  FaultPlan faults;
  // A race's start (SimulatedErgometer::hearRaceCall): each unit's first stroke comes this
  // long after "row" (one per unit in unit order where the per-unit list is given:
  // reaction=0.3/0.5); the unit falseStartUnit (in scenario order, -1: none) pulls at once
  // after "attention" in the first race it hears, before the start.
  double reactionSeconds = 0.3;
  std::vector<double> unitReactionSeconds;
  int falseStartUnit = -1;

  // The model digit of unit (0-based); 5 when models is empty.
  int modelOf(int unit) const;
  // The strokes per minute and the seconds per 500 m that unit (0-based) rows.
  double rateOf(int unit) const;
  double paceOf(int unit) const;
  double reactionOf(int unit) const;
};

// Parses scenarioSpec into *out (which starts from the defaults). An empty scenario gives the
// defaults. On failure returns false, leaves *out unspecified and sets *error to a text that names
// the key and its accepted values.
bool parseScenario(const std::string& scenarioSpec, Scenario* out, std::string* error);

// A short text listing the keys, their values and an example, for --help.
std::string scenarioHelp();

}  // namespace kelvane::sim
