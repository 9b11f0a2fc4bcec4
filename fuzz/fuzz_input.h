// A fuzzer's input read one byte at a time; past its end every byte reads as 0, so a target
// can take what it needs without checking the length each time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace kelvane::fuzz
