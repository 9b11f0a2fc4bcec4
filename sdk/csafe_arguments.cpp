#include "sdk/csafe_arguments.h"

#include <algorithm>

namespace kelvane {

bool commandArgumentsValid(std::uint16_t commandLength, const std::uint32_t* commandData,
                           const std::uint16_t* responseLength, const std::uint32_t* responseData) {
  if (!commandData || !responseLength || !responseData) return false;
  if (commandLength == 0 || commandLength > kMaxCommandElements) return false;
  return std::all_of(commandData, commandData + commandLength,
                     [](std::uint32_t element) { return element <= 0xFF; });
}

}  // namespace kelvane
