#include "monitor/pm3_exception.h"

#include "sdk/pm_sdk.h"

namespace kelvane {

namespace {
std::string buildMessage(std::int32_t code, const std::string& context) {
  std::string text = "PM error " + std::to_string(code);
  if (code < 0) {
    char sdkText[256];
    sdkText[0] = '\0';
    tkcmdsetUSB_get_error_text(static_cast<std::int16_t>(code), sdkText, 255);
    sdkText[255] = '\0';
    text += ", ";
    text += sdkText;
  }
  text += ", ";
  text += context;
  return text;
}
}  // namespace

PM3Exception::PM3Exception(std::int32_t code, const std::string& context)
    : message(buildMessage(code, context)), code(code) {}

}  // namespace kelvane
