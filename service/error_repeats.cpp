#include "service/error_repeats.h"

#include <algorithm>

namespace Velmor {

bool ErrorRepeats::admit(int deviceNr, int code, const std::string& text,
                         kelvane::MonotonicTime now) {
  told_.erase(std::remove_if(told_.begin(), told_.end(),
                             [&](const Told& t) { return now - t.at >= kRepeatEvery; }),
              told_.end());
  const bool repeat = std::any_of(told_.begin(), told_.end(), [&](const Told& t) {
    return t.deviceNr == deviceNr && t.code == code && t.text == text;
  });
  if (repeat) return false;
  told_.push_back(Told{deviceNr, code, text, now});
  return true;
}

}  // namespace Velmor
