// The times a kept workout gives, checked before any exporter writes them as time stamps: a
// damaged or hand-made file may put its start or a stroke millions of years away, which no
// file format (nor Boost's calendar, past the year 9999) can write. Pure; any thread.
#pragma once

#include <stdexcept>
#include <string>

#include "workouts/workout.h"

namespace kelvane::workouts {

// Why a workout cannot be exported; the text names the time that is out of bounds.
class ExportRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ExportRefused unless the start and every time after it (strokes, intervals, the
// end) lie from 1970-01-01 to the end of the year 9999 (UTC).
void checkExportBounds(const Workout& workout);

}  // namespace kelvane::workouts
