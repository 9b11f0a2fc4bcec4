#include <windows.h>

#include "service/debug_output.h"

namespace kelvane {

void debugOutput(const std::string& text) {
  OutputDebugStringA(text.c_str());
}

}  // namespace kelvane
