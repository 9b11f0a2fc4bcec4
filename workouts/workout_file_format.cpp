#include "workouts/workout_file_format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "service/wire/training_summary.h"

namespace kelvane::workouts {
namespace {

// The value as a line states it with decimals: the whole number of its last decimal place,
// sign kept. A value that cannot be written (not finite, or too large for the digits) is
// stated as zero, so the line reads back and is written again the same.
long long statedUnits(double value, int decimals) {
  if (!std::isfinite(value)) return 0;
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const double scaled = std::round(std::fabs(value) * scale);
  if (scaled > 9e15) return 0;
  const long long whole = static_cast<long long>(scaled);
  return value < 0 ? -whole : whole;
}

// Reals are written with a fixed number of decimals, independent of the C locale's
// decimal separator (formatted by hand from an integer).
std::string fixed(double value, int decimals) {
  const long long units = statedUnits(value, decimals);
  std::string digits = std::to_string(units < 0 ? -units : units);
  if (decimals > 0) {
    while (static_cast<int>(digits.size()) <= decimals) digits.insert(0, "0");
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  }
  return (units < 0 ? "-" : "") + digits;
}

template <typename T>
std::string optionalNumber(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "-";
}

std::vector<std::string> words(const std::string& line, std::size_t most) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size() && out.size() < most) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    if (out.size() + 1 == most) {  // the last word takes the rest of the line
      out.push_back(line.substr(i));
      break;
    }
    const std::size_t end = line.find(' ', i);
    out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? line.size() : end;
  }
  return out;
}

// Whole numbers and reals read strictly: the whole word, digits (and one '.') only, in range.
bool readInt(const std::string& word, std::int64_t low, std::int64_t high, std::int64_t* out) {
  if (word.empty() || word.size() > 19) return false;
  std::size_t i = word[0] == '-' ? 1 : 0;
  if (i == word.size()) return false;
  std::int64_t value = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    value = value * 10 + (word[i] - '0');
    if (value > 1000000000000000LL) return false;
  }
  if (word[0] == '-') value = -value;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

template <typename T>
bool readUnsigned(const std::string& word, T* out) {
  std::int64_t value = 0;
  if (!readInt(word, 0, std::numeric_limits<T>::max(), &value)) return false;
  *out = static_cast<T>(value);
  return true;
}

template <typename T>
bool readOptional(const std::string& word, std::optional<T>* out) {
  if (word == "-") {
    out->reset();
    return true;
  }
  T value{};
  if (!readUnsigned(word, &value)) return false;
  *out = value;
  return true;
}

bool readReal(const std::string& word, double* out) {
  if (word.empty() || word.size() > 24) return false;
  std::size_t i = word[0] == '-' ? 1 : 0;
  bool point = false;
  bool digit = false;
  for (; i < word.size(); ++i) {
    if (word[i] == '.' && !point) {
      point = true;
    } else if (word[i] >= '0' && word[i] <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  // Digits and one point only: the locale's separator may differ, so the parts are read
  // as integers.
  const std::size_t dot = word.find('.');
  const bool negative = word[0] == '-';
  const std::string wholePart = word.substr(
      negative ? 1 : 0, dot == std::string::npos ? std::string::npos : dot - (negative ? 1 : 0));
  const std::string fraction = dot == std::string::npos ? "" : word.substr(dot + 1);
  double value = 0;
  for (char c : wholePart) value = value * 10 + (c - '0');
  double scale = 0.1;
  for (char c : fraction) {
    value += (c - '0') * scale;
    scale /= 10;
  }
  *out = negative ? -value : value;
  return std::isfinite(*out);
}

bool readCurve(const std::string& word, std::vector<std::uint16_t>* curve) {
  curve->clear();
  if (word == "-") return true;
  std::size_t begin = 0;
  while (begin <= word.size()) {
    const std::size_t comma = word.find(',', begin);
    const std::string item =
        word.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    std::uint16_t point = 0;
    if (!readUnsigned(item, &point)) return false;
    if (curve->size() >= static_cast<std::size_t>(kForceCurveCapacity)) return false;
    curve->push_back(point);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return true;
}

bool readTime(const std::string& word, TimePoint* out) {
  // 2024-03-05T07:00:05Z or with .ffffff before the Z: exactly the summary's form.
  if (word.size() < 20 || word.size() > 27 || word.back() != 'Z') return false;
  for (char c : word) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == '.' || c == 'Z')) {
      return false;
    }
  }
  try {
    const TimePoint t =
        boost::posix_time::from_iso_extended_string(word.substr(0, word.size() - 1));
    if (t.is_special()) return false;
    if (timeStampText(t) != word) return false;  // one text per time, nothing lenient
    *out = t;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A "d" line: the drive measures (all five, or all "-") and the peak position of the stroke
// before it.
bool parseDrive(const std::vector<std::string>& w, WorkoutStroke* s) {
  if (w.size() != 7) return false;
  if (w[1] == "-" && w[2] == "-" && w[3] == "-" && w[4] == "-" && w[5] == "-") {
    s->drive.reset();
  } else {
    DriveMeasures m;
    if (!readReal(w[1], &m.driveLength) || !readUnsigned(w[2], &m.driveTimeMs) ||
        !readReal(w[3], &m.peakForce) || !readReal(w[4], &m.averageForce) ||
        !readReal(w[5], &m.work)) {
      return false;
    }
    s->drive = m;
  }
  double peak = 0;
  if (w[6] == "-") {
    s->peakPosition.reset();
  } else if (readReal(w[6], &peak) && peak >= 0 && peak <= 1) {
    s->peakPosition = peak;
  } else {
    return false;
  }
  return true;
}

bool parseStroke(const std::vector<std::string>& w, WorkoutStroke* s) {
  if (w.size() != 16) return false;
  std::int64_t at = 0;
  return readInt(w[1], 0, std::numeric_limits<std::int64_t>::max() / 4, &at) &&
         (s->atMs = at, true) && readReal(w[2], &s->workTime) && readReal(w[3], &s->workDistance) &&
         readUnsigned(w[4], &s->time) && readUnsigned(w[5], &s->distance) &&
         readReal(w[6], &s->paceSeconds) && readUnsigned(w[7], &s->power) &&
         readUnsigned(w[8], &s->strokeRate) && readUnsigned(w[9], &s->dragFactor) &&
         readUnsigned(w[10], &s->calories) && readOptional(w[11], &s->heartRate) &&
         readOptional(w[12], &s->driveMs) && readOptional(w[13], &s->recoveryMs) &&
         readCurve(w[15], &s->forceCurve) && w[14] == "f";
}

// What the reader takes from a summary line: the workout state and the end values.
struct SummaryValues {
  int workoutState = -1;
  std::optional<double> endMetres;
  std::optional<double> endSeconds;
};

SummaryValues summaryValuesOf(const std::string& text) {
  SummaryValues values;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value body;
  std::string ignored;
  if (!reader->parse(text.data(), text.data() + text.size(), &body, &ignored) || !body.isObject()) {
    return values;
  }
  if (body["workoutState"].isUInt()) values.workoutState = body["workoutState"].asInt();
  const Json::Value& distance = body["endDistance"];
  const Json::Value& duration = body["endDuration"];
  if (distance.isUInt() && duration.isUInt() && (distance.asUInt() || duration.asUInt())) {
    values.endMetres = distance.asDouble();
    values.endSeconds = duration.asDouble() / 1000.0;
  }
  return values;
}

// The end-of-workout stroke of a file an older writer made: it came after the monitor
// reported the end (state 10 or 12), or it has the end values' shape: a work value that
// went back to 0 after rowing.
// The work values are compared as the stroke line states them (time to 0.01 s, distance to
// 0.1 m), so a stroke read back from the line written for it is judged the same.
bool isEndOfWorkoutStroke(const WorkoutStroke& stroke, const WorkoutStroke* previous,
                          int workoutState) {
  if (workoutState == 10 || workoutState == 12) return true;
  if (!previous || !stroke.forceCurve.empty()) return false;
  const auto hasTime = [](const WorkoutStroke& s) { return statedUnits(s.workTime, 2) > 0; };
  const auto hasDistance = [](const WorkoutStroke& s) {
    return statedUnits(s.workDistance, 1) > 0;
  };
  return (!hasTime(stroke) && hasDistance(stroke) && hasTime(*previous)) ||
         (!hasDistance(stroke) && hasTime(stroke) && hasDistance(*previous));
}

}  // namespace

std::string lineWord(const std::string& text) {
  if (text.empty() || text.size() > 64) return "-";
  for (char c : text) {
    const bool fit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
    if (!fit) return "-";
  }
  return text;
}

std::string headerLines(int deviceNr, const std::string& model, const std::string& serial,
                        const TimePoint& start, int workoutType) {
  return std::string(kFormatMagic) + " " + std::to_string(kFormatVersion) + "\n" + "monitor " +
         std::to_string(deviceNr) + " " + lineWord(model) + " " + lineWord(serial) + "\n" +
         "start " + timeStampText(start) + " " + std::to_string(workoutType) + "\n";
}

std::string strokeLine(const WorkoutStroke& s) {
  std::string line = "s " + std::to_string(s.atMs) + " " + fixed(s.workTime, 2) + " " +
                     fixed(s.workDistance, 1) + " " + std::to_string(s.time) + " " +
                     std::to_string(s.distance) + " " + fixed(s.paceSeconds, 2) + " " +
                     std::to_string(s.power) + " " + std::to_string(s.strokeRate) + " " +
                     std::to_string(s.dragFactor) + " " + std::to_string(s.calories) + " " +
                     optionalNumber(s.heartRate) + " " + optionalNumber(s.driveMs) + " " +
                     optionalNumber(s.recoveryMs) + " f ";
  if (s.forceCurve.empty()) {
    line += "-";
  } else {
    for (std::size_t i = 0; i < s.forceCurve.size(); ++i) {
      if (i) line += ',';
      line += std::to_string(s.forceCurve[i]);
    }
  }
  line += "\n";
  if (s.drive || s.peakPosition) {
    // Its own record, so that readers which know only "s" lines skip it.
    const auto optionalFixed = [](bool known, double value, int decimals) {
      return known ? fixed(value, decimals) : std::string("-");
    };
    const bool d = s.drive.has_value();
    const DriveMeasures m = s.drive.value_or(DriveMeasures{});
    line += "d " + optionalFixed(d, m.driveLength, 2) + " " +
            (d ? std::to_string(m.driveTimeMs) : std::string("-")) + " " +
            optionalFixed(d, m.peakForce, 1) + " " + optionalFixed(d, m.averageForce, 1) + " " +
            optionalFixed(d, m.work, 1) + " " +
            optionalFixed(s.peakPosition.has_value(), s.peakPosition.value_or(0), 2) + "\n";
  }
  return line;
}

std::string intervalLine(std::int64_t atMs, std::uint16_t intervalCount) {
  return "i " + std::to_string(atMs) + " " + std::to_string(intervalCount) + "\n";
}

std::string pauseLine(std::int64_t fromMs, std::int64_t toMs) {
  return "p " + std::to_string(fromMs) + " " + std::to_string(std::max(fromMs, toMs)) + "\n";
}

std::string summaryLine(std::int64_t atMs, const std::string& summaryText) {
  std::string text = summaryText;
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "summary " + std::to_string(atMs) + " " + text + "\n";
}

std::string endLine(std::int64_t atMs, bool finished, const std::string& reason) {
  std::string text = reason.empty() ? "-" : reason;
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "end " + std::to_string(atMs) + " " + (finished ? "finished" : "unfinished") + " " + text +
         "\n";
}

std::optional<Workout> parseWorkout(const std::string& text, std::string* error,
                                    std::size_t* skipped) {
  std::size_t skippedLines = 0;
  Workout workout;
  std::size_t pos = 0;
  int lineNumber = 0;
  bool haveStart = false;
  bool ended = false;
  int workoutState = -1;  // as the latest summary gave it
  // A "d" line belongs to the "s" line just before it, and to no other.
  bool strokeJustRead = false;
  auto fail = [&](const std::string& why) -> std::optional<Workout> {
    if (error) *error = why;
    return std::nullopt;
  };
  while (pos < text.size()) {
    const std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) break;  // a line cut off by a crash: left out
    const std::size_t length = eol - pos;
    ++lineNumber;
    if (length > kMaxLineBytes) {
      if (lineNumber <= 3) return fail("line " + std::to_string(lineNumber) + " is too long");
      ++skippedLines;
      pos = eol + 1;
      continue;
    }
    const std::string line = text.substr(pos, length);
    pos = eol + 1;
    const std::vector<std::string> w = words(line, line.rfind("summary ", 0) == 0 ? 3
                                                   : line.rfind("end ", 0) == 0   ? 4
                                                                                  : 16);
    if (lineNumber == 1) {
      std::int64_t version = 0;
      if (w.size() != 2 || w[0] != kFormatMagic || !readInt(w[1], 1, 1000000, &version)) {
        return fail("not a workout file");
      }
      if (version > kFormatVersion) {
        return fail("workout file version " + w[1] + " is newer than this program reads (" +
                    std::to_string(kFormatVersion) + ")");
      }
      workout.formatVersion = static_cast<int>(version);
      continue;
    }
    if (lineNumber == 2) {
      std::int64_t device = 0;
      if (w.size() != 4 || w[0] != "monitor" || !readInt(w[1], 0, 255, &device)) {
        return fail("line 2 does not name the monitor");
      }
      workout.deviceNr = static_cast<int>(device);
      workout.model = w[2] == "-" ? "" : lineWord(w[2]) == "-" ? "" : w[2];
      workout.serial = w[3] == "-" ? "" : lineWord(w[3]) == "-" ? "" : w[3];
      continue;
    }
    if (lineNumber == 3) {
      std::int64_t type = 0;
      if (w.size() != 3 || w[0] != "start" || !readTime(w[1], &workout.start) ||
          !readInt(w[2], 0, 65535, &type)) {
        return fail("line 3 does not give the start");
      }
      workout.workoutType = static_cast<int>(type);
      haveStart = true;
      continue;
    }
    if (ended || w.empty()) {
      ++skippedLines;
      continue;
    }
    const bool afterStroke = strokeJustRead;
    strokeJustRead = false;
    if (w[0] == "s") {
      WorkoutStroke stroke;
      if (workout.strokes.size() >= kMaxStrokes || !parseStroke(w, &stroke)) {
        ++skippedLines;
        continue;
      }
      if (isEndOfWorkoutStroke(stroke, workout.strokes.empty() ? nullptr : &workout.strokes.back(),
                               workoutState)) {
        continue;
      }
      workout.strokes.push_back(std::move(stroke));
      strokeJustRead = true;
    } else if (w[0] == "d") {
      WorkoutStroke parsed;
      if (!afterStroke || !parseDrive(w, &parsed)) {
        ++skippedLines;
        continue;
      }
      workout.strokes.back().drive = parsed.drive;
      workout.strokes.back().peakPosition = parsed.peakPosition;
    } else if (w[0] == "p") {
      const std::vector<std::string> p = words(line, 4);
      std::int64_t from = 0;
      std::int64_t to = 0;
      const std::int64_t most = std::numeric_limits<std::int64_t>::max() / 4;
      if (p.size() != 3 || !readInt(p[1], 0, most, &from) || !readInt(p[2], from, most, &to)) {
        ++skippedLines;
        continue;
      }
      workout.pauses.push_back({from, to, workout.strokes.size()});
    } else if (w[0] == "i") {
      WorkoutInterval interval;
      std::int64_t at = 0;
      if (w.size() != 3 || !readInt(w[1], 0, std::numeric_limits<std::int64_t>::max() / 4, &at) ||
          !readUnsigned(w[2], &interval.intervalCount)) {
        ++skippedLines;
        continue;
      }
      interval.atMs = at;
      interval.firstStroke = workout.strokes.size();
      workout.intervals.push_back(interval);
    } else if (w[0] == "summary") {
      std::int64_t at = 0;
      if (w.size() != 3 || !readInt(w[1], 0, std::numeric_limits<std::int64_t>::max() / 4, &at) ||
          w[2].empty() || w[2].front() != '{') {
        ++skippedLines;
        continue;
      }
      workout.summary = w[2];
      const SummaryValues values = summaryValuesOf(w[2]);
      workoutState = values.workoutState;
      if (values.endMetres) {
        workout.endMetres = values.endMetres;
        workout.endSeconds = values.endSeconds;
      }
    } else if (w[0] == "end") {
      std::int64_t at = 0;
      if (w.size() < 3 || !readInt(w[1], 0, std::numeric_limits<std::int64_t>::max() / 4, &at) ||
          (w[2] != "finished" && w[2] != "unfinished")) {
        ++skippedLines;
        continue;
      }
      workout.endMs = at;
      workout.finished = w[2] == "finished";
      workout.endReason = w.size() > 3 && w[3] != "-" ? w[3] : (workout.finished ? "finished" : "");
      ended = true;
    } else {
      ++skippedLines;  // a record a later version 1 writer added: not ours to read
    }
  }
  if (!haveStart)
    return fail(lineNumber == 0 ? "empty workout file"
                                : "the workout file is cut off before its start");
  if (!ended && !workout.strokes.empty()) workout.endMs = workout.strokes.back().atMs;
  if (skipped) *skipped = skippedLines;
  return workout;
}

}  // namespace kelvane::workouts
