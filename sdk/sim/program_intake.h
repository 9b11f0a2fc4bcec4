// What a simulated monitor makes of the frames that program a workout: the standard CSAFE
// set-up (reset, set horizontal / set work / set calories, set program, go in use) and the
// PM's configuration wrapper (workout type, durations, rest, intervals, "configure workout",
// the screen state), gathered over as many frames as the page's plan takes. Values outside
// the monitors' limits are refused at set program or at the screen state, as the PM does.
//
// One per simulated unit, called inside that unit's exchange; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sdk/sim/scenario.h"
#include "sdk/workout_program.h"

namespace kelvane::sim {

class ProgramIntake {
 public:
  enum class Outcome {
    Nothing,     // the frame holds no programming, or not its end yet
    Programmed,  // the workout is set: planned() tells it
    Refused,     // the monitor refuses the frame: a value outside its limits
  };

  // Reads the programming commands of a well-formed frame.
  Outcome take(const std::uint32_t* frame, std::size_t length);
  // The workout the latest Programmed outcome set.
  const WorkoutPlan& planned() const { return planned_; }

 private:
  void standardCommand(std::uint8_t code, const std::uint32_t* data, std::size_t n);
  void pmCommand(std::uint8_t code, const std::uint32_t* data, std::size_t n);
  // Checks the gathered program against the limits; Programmed with the plan when it holds.
  Outcome finish();

  kelvane::WorkoutProgram program_;
  bool gathering_ = false;  // a set-up has begun since the latest reset or finish
  bool setProgram_ = false;
  std::optional<Outcome> outcome_;  // decided by the frame being read
  WorkoutPlan planned_;
};

}  // namespace kelvane::sim
