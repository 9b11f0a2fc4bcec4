// The command channel of a monitor: a command built in commandData, one exchange through the
// SDK, and SDK results turned into PM3Exception.
#include <algorithm>
#include <iterator>

#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "monitor/reply_reader.h"
#include "sdk/csafe_protocol.h"
#include "sdk/pm_sdk.h"

namespace kelvane {

static_assert(PM3Monitor::kBufferElements == kReplyElements, "replies are read from responseData");

void PM3Monitor::prepareCommand() {
  commandLength = 0;
  responseLength = kBufferElements;
  responseData[0] = 0;
}

void PM3Monitor::clearReply() {
  responseLength = kBufferElements;
  std::fill(std::begin(responseData), std::end(responseData), 0u);
}

void PM3Monitor::addCommandByte(std::uint32_t byte) {
  commandData[commandLength++] = byte;
}

void PM3Monitor::sendCommand(const char* context) {
  checkResult(
      tkcmdsetCSAFE_command(unit, commandLength, commandData, &responseLength, responseData),
      context);
}

void PM3Monitor::checkResult(std::int16_t result, const char* context) {
  if (result == 0 || result == csafe::kAlsoSuccess) return;
  throw PM3Exception(result, context);
}

void PM3Monitor::exchange(std::initializer_list<std::uint8_t> command, const char* context) {
  prepareCommand();
  for (std::uint8_t byte : command) addCommandByte(byte);
  sendCommand(context);
}

}  // namespace kelvane
