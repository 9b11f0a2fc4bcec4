// The workout log's file format, version 1 (docs/workout-log.md): one text line per record,
// appended as the workout goes, so that a file cut off anywhere still reads as what was rowed
// up to its last whole line. This file writes each line and reads a whole file back.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "workouts/workout.h"

namespace kelvane::workouts {

inline constexpr int kFormatVersion = 1;
// The first word of every workout file; the version follows it.
inline constexpr const char* kFormatMagic = "kelvane-workout";
// The longest line the reader takes (a stroke with a full force curve is about 3 KB).
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;
// The most strokes a file may hold (about 20 hours at 36 strokes a minute); the rest is cut.
inline constexpr std::size_t kMaxStrokes = 50000;

// The lines that open a file: the magic and version, the monitor, the start and type.
std::string headerLines(int deviceNr, const std::string& model, const std::string& serial,
                        const TimePoint& start, int workoutType);
// The stroke's "s" line, followed by its "d" line where it has drive measures or a peak.
std::string strokeLine(const WorkoutStroke& stroke);
std::string intervalLine(std::int64_t atMs, std::uint16_t intervalCount);
// A gap in the monitor's data from fromMs to toMs: the next stroke is the first after it.
std::string pauseLine(std::int64_t fromMs, std::int64_t toMs);
// summaryText: the summary's body as the pages receive it (one line of JSON).
std::string summaryLine(std::int64_t atMs, const std::string& summaryText);
// The last line of a file the log closed: finished or not, and why.
std::string endLine(std::int64_t atMs, bool finished, const std::string& reason);

// A word fit for a line: model and serial texts keep letters, digits, '.', '_' and '-'; an
// empty or unfit text becomes "-".
std::string lineWord(const std::string& text);

// The workout in text (a whole file), or nullopt with *error set when it is not a workout
// file of a version this reader knows. Lines that cannot be read are skipped (and counted in
// *skipped when given); a last line without its line feed (a write cut off) is left out.
// The end-of-workout stroke that older writers kept as a stroke (it repeats the last stroke
// with the end values) is left out: the end values are taken from the summary.
std::optional<Workout> parseWorkout(const std::string& text, std::string* error,
                                    std::size_t* skipped = nullptr);

}  // namespace kelvane::workouts
