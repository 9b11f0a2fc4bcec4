#include "sdk/sim/scenario.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include "base/ascii_text.h"
#include "sdk/csafe_protocol.h"

namespace kelvane::sim {
namespace {

// Readers for the value texts: plain decimals, integers, m:ss times, hex bytes. Each accepts
// exactly its form (no signs unless stated, no spaces, no exponents) and returns false for
// anything else.

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// "12", "12.5", ".5": a non-negative decimal.
bool readDecimal(const std::string& text, double* value) {
  const auto dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  if (!whole.empty() && !allDigits(whole)) return false;
  if (dot != std::string::npos && !allDigits(fraction)) return false;
  if (whole.size() > 15) return false;  // keeps the value exact and far from overflow
  double result = 0;
  for (char c : whole) result = result * 10 + (c - '0');
  double scale = 0.1;
  for (char c : fraction) {
    result += (c - '0') * scale;
    scale /= 10;
  }
  *value = result;
  return true;
}

// "12": a non-negative integer that fits in 64 bits.
bool readUnsigned(const std::string& text, std::uint64_t* value) {
  if (!allDigits(text)) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// "-10250": a negative or positive integer in the 16-bit signed range.
bool readInt16(const std::string& text, std::int16_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  if (!readUnsigned(negative ? text.substr(1) : text, &magnitude)) return false;
  if (magnitude > (negative ? 32768u : 32767u)) return false;
  *value = static_cast<std::int16_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
  return true;
}

// "1:55", "1:55.5", "30:00": minutes, a colon, two digits of seconds below 60, an optional
// decimal fraction of a second; gives the total in seconds.
bool readMinutesSeconds(const std::string& text, double* seconds) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::uint64_t minutes = 0;
  if (!readUnsigned(text.substr(0, colon), &minutes) || minutes > 100000) return false;
  const std::string rest = text.substr(colon + 1);
  if (rest.size() < 2 || !isDigit(rest[0]) || !isDigit(rest[1])) return false;
  if (rest.size() > 2 && rest[2] != '.') return false;
  double secondsPart = 0;
  if (!readDecimal(rest, &secondsPart) || secondsPart >= 60) return false;
  *seconds = static_cast<double>(minutes) * 60 + secondsPart;
  return true;
}

// "BF", "bf", "0xBF": one byte in hexadecimal.
bool readHexByte(const std::string& text, std::uint8_t* value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty() || digits.size() > 2) return false;
  unsigned result = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const int lower = std::tolower(static_cast<unsigned char>(c));
    result = result * 16 + static_cast<unsigned>(isDigit(c) ? c - '0' : lower - 'a' + 10);
  }
  *value = static_cast<std::uint8_t>(result);
  return true;
}

constexpr double kLongestSeconds = 86400;  // a day: any longer wait is a typing error
// The monitor layer treats this driver result as success, so a fault with it would not show.
constexpr std::int16_t kResultTakenAsSuccess = csafe::kAlsoSuccess;

struct KeyRule {
  const char* key;
  const char* accepted;  // the accepted values, for errors and for the help text
  bool (*apply)(const std::string& value, Scenario* scenario);
};

bool readSecondsUpToADay(const std::string& text, double* seconds) {
  return readDecimal(text, seconds) && *seconds <= kLongestSeconds;
}

bool readModel(const std::string& text, int* model) {
  if (text.size() != 3 || std::toupper(static_cast<unsigned char>(text[0])) != 'P' ||
      std::toupper(static_cast<unsigned char>(text[1])) != 'M') {
    return false;
  }
  if (text[2] < '3' || text[2] > '5') return false;
  *model = text[2] - '0';
  return true;
}

bool applyUnits(const std::string& v, Scenario* s) {
  std::uint64_t n = 0;
  if (!readUnsigned(v, &n) || n < 1 || n > 16) return false;
  s->units = static_cast<int>(n);
  return true;
}

// Reads "a" or "a/b/c" into *values with readOne, which checks each value.
template <typename T>
bool readPerUnit(const std::string& v, bool (*readOne)(const std::string&, T*),
                 std::vector<T>* values) {
  values->clear();
  std::size_t begin = 0;
  while (true) {
    const auto slash = v.find('/', begin);
    T value{};
    if (!readOne(v.substr(begin, slash - begin), &value)) return false;
    values->push_back(value);
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  return true;
}

bool applyModel(const std::string& v, Scenario* s) {
  std::vector<int> models;
  if (!readPerUnit(v, readModel, &models)) return false;
  s->models = models;
  return true;
}

bool applyWorkout(const std::string& v, Scenario* s) {
  if (v == "justrow") {
    s->workout = WorkoutPlan{};
    return true;
  }
  if (v.empty()) return false;
  const char unit = v.back();
  const std::string number = v.substr(0, v.size() - 1);
  double value = 0;
  if (unit == 'm' && readDecimal(number, &value) && value >= 1 && value <= 100000) {
    s->workout = WorkoutPlan{WorkoutKind::FixedDistance, value, 0};
    return true;
  }
  if (unit == 's' && readDecimal(number, &value) && value >= 1 && value <= 36000) {
    s->workout = WorkoutPlan{WorkoutKind::FixedTime, 0, value};
    return true;
  }
  if (readMinutesSeconds(v, &value) && value >= 1 && value <= 36000) {
    s->workout = WorkoutPlan{WorkoutKind::FixedTime, 0, value};
    return true;
  }
  return false;
}

bool readRate(const std::string& v, double* rate) {
  return readDecimal(v, rate) && *rate >= 10 && *rate <= 50;
}

bool readPace(const std::string& v, double* pace) {
  return readMinutesSeconds(v, pace) && *pace >= 60 && *pace <= 300;
}

// One value sets every unit; several set one unit each (their count is checked with units).
bool applyPerUnitDouble(const std::string& v, bool (*readOne)(const std::string&, double*),
                        double* everyUnit, std::vector<double>* perUnit) {
  std::vector<double> values;
  if (!readPerUnit(v, readOne, &values)) return false;
  *everyUnit = values.front();
  if (values.size() == 1) values.clear();
  *perUnit = values;
  return true;
}

bool applyRate(const std::string& v, Scenario* s) {
  return applyPerUnitDouble(v, readRate, &s->strokesPerMinute, &s->unitStrokesPerMinute);
}

bool applyPace(const std::string& v, Scenario* s) {
  return applyPerUnitDouble(v, readPace, &s->paceSecondsPer500m, &s->unitPacesSecondsPer500m);
}

bool applyDrag(const std::string& v, Scenario* s) {
  std::uint64_t drag = 0;
  if (!readUnsigned(v, &drag) || drag < 50 || drag > 250) return false;
  s->dragFactor = static_cast<int>(drag);
  return true;
}

bool applyStart(const std::string& v, Scenario* s) {
  return readSecondsUpToADay(v, &s->startSeconds);
}

bool applyRest(const std::string& v, Scenario* s) {
  return readSecondsUpToADay(v, &s->restSeconds);
}

bool applySeed(const std::string& v, Scenario* s) {
  return readUnsigned(v, &s->seed);
}

bool readMilliseconds(const std::string& v, int* ms) {
  std::uint64_t value = 0;
  if (!readUnsigned(v, &value) || value > 1000) return false;
  *ms = static_cast<int>(value);
  return true;
}

bool applyGap(const std::string& v, Scenario* s) {
  return readMilliseconds(v, &s->gapMs);
}
bool applyDelay(const std::string& v, Scenario* s) {
  return readMilliseconds(v, &s->delayMs);
}

bool applyStandard(const std::string& v, Scenario* s) {
  if (v != "on" && v != "off") return false;
  s->standardValues = v == "on";
  return true;
}

bool applyStrap(const std::string& v, Scenario* s) {
  if (v != "on" && v != "off") return false;
  s->heartRateStrap = v == "on";
  return true;
}

bool applyUnplug(const std::string& v, Scenario* s) {
  double at = 0;
  if (!readSecondsUpToADay(v, &at)) return false;
  s->faults.unplugAtSeconds = at;
  return true;
}

bool applyReplug(const std::string& v, Scenario* s) {
  double at = 0;
  if (!readSecondsUpToADay(v, &at)) return false;
  s->faults.replugAtSeconds = at;
  return true;
}

bool applyPlugIn(const std::string& v, Scenario* s) {
  double at = 0;
  if (!readSecondsUpToADay(v, &at)) return false;
  s->faults.plugInAtSeconds = at;
  return true;
}

bool applyFail(const std::string& v, Scenario* s) {
  const auto colon = v.find(':');
  if (colon == std::string::npos) return false;
  std::uint8_t command = 0;
  std::int16_t code = 0;
  if (!readHexByte(v.substr(0, colon), &command) || !readInt16(v.substr(colon + 1), &code)) {
    return false;
  }
  if (code >= 0 || code < -30000 || code == kResultTakenAsSuccess) return false;
  s->faults.failCommand = command;
  s->faults.failCode = code;
  return true;
}

bool applyFailAt(const std::string& v, Scenario* s) {
  return readSecondsUpToADay(v, &s->faults.failAtSeconds);
}

bool applyFailCount(const std::string& v, Scenario* s) {
  std::uint64_t count = 0;
  if (!readUnsigned(v, &count) || count > 1000000) return false;
  s->faults.failCount = static_cast<unsigned>(count);
  return true;
}

bool applyGarble(const std::string& v, Scenario* s) {
  double share = 0;
  if (!readDecimal(v, &share) || share > 1) return false;
  s->faults.garbleFraction = share;
  return true;
}

bool applyFaultUnit(const std::string& v, Scenario* s) {
  if (v == "all") {
    s->faults.unit = FaultPlan::kEveryUnit;
    return true;
  }
  std::uint64_t unit = 0;
  if (!readUnsigned(v, &unit) || unit > 15) return false;
  s->faults.unit = static_cast<int>(unit);
  return true;
}

bool readReaction(const std::string& v, double* seconds) {
  return readDecimal(v, seconds) && *seconds >= 0 && *seconds <= 10;
}

bool applyReaction(const std::string& v, Scenario* s) {
  return applyPerUnitDouble(v, readReaction, &s->reactionSeconds, &s->unitReactionSeconds);
}

bool applyFalseStart(const std::string& v, Scenario* s) {
  std::uint64_t unit = 0;
  if (!readUnsigned(v, &unit) || unit > 15) return false;
  s->falseStartUnit = static_cast<int>(unit);
  return true;
}

const KeyRule kRules[] = {
    {"units", "a whole number of monitors from 1 to 16", applyUnits},
    {"model", "PM3, PM4 or PM5, or one per unit joined by '/' such as PM5/PM3", applyModel},
    {"workout",
     "justrow, metres such as 2000m, minutes:seconds such as 30:00, or seconds such as 90s",
     applyWorkout},
    {"rate", "strokes per minute from 10 to 50, or one per unit joined by '/' such as 20/24/28",
     applyRate},
    {"pace",
     "a time per 500 m from 1:00 to 5:00, as m:ss or m:ss.s such as 2:05, or one per unit "
     "joined by '/' such as 1:55/2:05/2:15",
     applyPace},
    {"drag", "a drag factor from 50 to 250", applyDrag},
    {"start", "seconds until rowing begins, 0 to 86400", applyStart},
    {"rest", "seconds of waiting between fixed workouts, 0 to 86400", applyRest},
    {"seed", "a whole number (the same seed rows the same strokes)", applySeed},
    {"gap", "least milliseconds between two exchanges with a unit, 0 to 1000", applyGap},
    {"delay", "milliseconds added to every exchange, 0 to 1000", applyDelay},
    {"standard", "on or off (on: the standard work time and distance report values)",
     applyStandard},
    {"strap", "on or off (off: no heart-rate strap, the monitor reports no heart rate)",
     applyStrap},
    {"unplug", "seconds after start when the unit is unplugged, 0 to 86400", applyUnplug},
    {"replug", "seconds after start when it is plugged back, later than unplug", applyReplug},
    {"pluginat",
     "seconds after start when the unit is plugged in for the first time (not found before), "
     "0 to 86400, earlier than unplug",
     applyPlugIn},
    {"fail",
     "a command byte in hex and a negative code such as BF:-10250 (code -1 to -30000, "
     "not -10201)",
     applyFail},
    {"failat", "seconds after start from which the fail key acts, 0 to 86400", applyFailAt},
    {"failcount", "how many exchanges fail, 0 for every one (default 1)", applyFailCount},
    {"garble", "the share of replies garbled, 0 to 1 such as 0.1", applyGarble},
    {"faultunit", "the unit the faults hit, 0 to units-1, or all (default 0)", applyFaultUnit},
    {"reaction",
     "seconds from a race's \"row\" to the first stroke, 0 to 10 such as 0.3, or one per unit "
     "joined by '/' such as 0.2/0.4",
     applyReaction},
    {"falsestart", "the unit (0 to units-1) that pulls before the first race's \"row\"",
     applyFalseStart},
};

std::string keyList() {
  std::string list;
  for (const auto& rule : kRules) {
    if (!list.empty()) list += ", ";
    list += rule.key;
  }
  return list;
}

const KeyRule* findRule(const std::string& key) {
  for (const auto& rule : kRules) {
    if (key == rule.key) return &rule;
  }
  return nullptr;
}

std::string trimmed(const std::string& text) {
  return std::string(trimAsciiSpace(text));
}

std::string badValue(const std::string& key, const std::string& value, const char* why) {
  return "simulate: " + key + "=" + value + (why ? std::string(" ") + why : std::string()) + "; " +
         key + " accepts " + findRule(key)->accepted;
}

// The rules that tie keys together, checked once every pair has been read.
bool checkCombination(const Scenario& s, const std::set<std::string>& given, std::string* error) {
  const auto& f = s.faults;
  if (s.models.size() != 1 && static_cast<int>(s.models.size()) != s.units) {
    *error = "simulate: model names " + std::to_string(s.models.size()) + " models for " +
             std::to_string(s.units) + " units; model accepts " + findRule("model")->accepted;
    return false;
  }
  for (const auto& [key, count] :
       {std::pair<const char*, std::size_t>{"rate", s.unitStrokesPerMinute.size()},
        std::pair<const char*, std::size_t>{"pace", s.unitPacesSecondsPer500m.size()},
        std::pair<const char*, std::size_t>{"reaction", s.unitReactionSeconds.size()}}) {
    if (count != 0 && static_cast<int>(count) != s.units) {
      *error = std::string("simulate: ") + key + " names " + std::to_string(count) +
               " values for " + std::to_string(s.units) + " units; " + key + " accepts " +
               findRule(key)->accepted;
      return false;
    }
  }
  if (f.replugAtSeconds && (!f.unplugAtSeconds || *f.replugAtSeconds <= *f.unplugAtSeconds)) {
    *error = "simulate: replug needs an earlier unplug; replug accepts " +
             std::string(findRule("replug")->accepted);
    return false;
  }
  if (f.plugInAtSeconds && f.unplugAtSeconds && *f.unplugAtSeconds <= *f.plugInAtSeconds) {
    *error = "simulate: unplug must come after pluginat; pluginat accepts " +
             std::string(findRule("pluginat")->accepted);
    return false;
  }
  if ((given.count("failat") || given.count("failcount")) && !f.failCommand) {
    *error = "simulate: failat and failcount need the fail key; fail accepts " +
             std::string(findRule("fail")->accepted);
    return false;
  }
  if (s.falseStartUnit >= s.units) {
    *error = "simulate: falsestart=" + std::to_string(s.falseStartUnit) +
             " is not a unit; falsestart accepts 0 to " + std::to_string(s.units - 1);
    return false;
  }
  if (f.unit != FaultPlan::kEveryUnit && f.unit >= s.units) {
    *error = "simulate: faultunit=" + std::to_string(f.unit) + " is not a unit; faultunit " +
             "accepts 0 to " + std::to_string(s.units - 1) + ", or all";
    return false;
  }
  return true;
}

}  // namespace

namespace {
double ofUnit(const std::vector<double>& perUnit, double everyUnit, int unit) {
  if (unit < 0 || static_cast<std::size_t>(unit) >= perUnit.size()) return everyUnit;
  return perUnit[static_cast<std::size_t>(unit)];
}
}  // namespace

double Scenario::rateOf(int unit) const {
  return ofUnit(unitStrokesPerMinute, strokesPerMinute, unit);
}

double Scenario::paceOf(int unit) const {
  return ofUnit(unitPacesSecondsPer500m, paceSecondsPer500m, unit);
}

double Scenario::reactionOf(int unit) const {
  return ofUnit(unitReactionSeconds, reactionSeconds, unit);
}

int Scenario::modelOf(int unit) const {
  if (models.empty()) return 5;
  if (models.size() == 1) return models.front();
  return models[static_cast<std::size_t>(unit) % models.size()];
}

bool parseScenario(const std::string& scenarioSpec, Scenario* out, std::string* error) {
  Scenario scenario;
  std::set<std::string> given;
  const std::string whole = trimmed(scenarioSpec);
  std::size_t begin = 0;
  while (!whole.empty() && begin <= whole.size()) {
    auto comma = whole.find(',', begin);
    if (comma == std::string::npos) comma = whole.size();
    const std::string pair = trimmed(whole.substr(begin, comma - begin));
    begin = comma + 1;
    if (pair.empty()) continue;  // a trailing or doubled comma
    const auto equals = pair.find('=');
    const std::string key = trimmed(pair.substr(0, equals));
    const KeyRule* rule = equals == std::string::npos ? nullptr : findRule(key);
    if (equals == std::string::npos) {
      *error = "simulate: '" + pair + "' is not key=value; the keys are " + keyList();
      return false;
    }
    if (!rule) {
      *error = "simulate: unknown key '" + key + "'; the keys are " + keyList();
      return false;
    }
    if (!given.insert(key).second) {
      *error = "simulate: key " + key + " is given twice; " + key + " accepts " + rule->accepted;
      return false;
    }
    const std::string value = trimmed(pair.substr(equals + 1));
    if (!rule->apply(value, &scenario)) {
      *error = badValue(key, value, "is not accepted");
      return false;
    }
  }
  if (!checkCombination(scenario, given, error)) return false;
  *out = scenario;
  return true;
}

std::string scenarioHelp() {
  std::ostringstream text;
  text << "Simulated ergometer (--simulate SPEC, or the setting \"simulate\"): comma-separated\n"
          "key=value pairs, e.g. units=2,workout=2000m,rate=28,pace=1:55\n"
          "Without a scenario: one PM5 rowing just row at 24 strokes/min and 2:05 per 500 m.\n";
  for (const auto& rule : kRules) {
    text << "  " << rule.key << std::string(11 - std::string(rule.key).size(), ' ') << rule.accepted
         << "\n";
  }
  return text.str();
}

}  // namespace kelvane::sim
