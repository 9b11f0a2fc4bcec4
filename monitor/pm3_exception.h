// PM3Exception: the error type of the monitor layer and the client service.
// Codes: negative = SDK result, 1 = no monitor found, 2 = force-curve buffer full,
// 101..106 = client service. Copyable; immutable after construction.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kelvane {

class PM3Exception : public std::exception {
 public:
  // Pages and logs match this text's form exactly: keep its words and punctuation.
  // message = "PM error <code>" [", <SDK text>" for negative codes] ", <context>".
  PM3Exception(std::int32_t code, const std::string& context);

  // Returns message, so that a log of what() says which error happened.
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
  std::int32_t code;
};

}  // namespace kelvane
