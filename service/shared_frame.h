// A text frame built once (header and payload) and sent with the same bytes to every page that
// takes it. Immutable once made, so any thread may hold it.
#pragma once

#include <memory>
#include <string>

namespace kelvane {

// One outgoing text frame, built once: the frame header for an unmasked, unfragmented text
// frame and the payload.
struct SharedFrame {
  std::string header;
  std::string payload;
};
using SharedFramePtr = std::shared_ptr<const SharedFrame>;

// The frame carrying text (valid UTF-8, as our own writer makes it).
SharedFramePtr makeTextFrame(std::string text);

}  // namespace kelvane
