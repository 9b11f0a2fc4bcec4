// Reads a recording (see recording_format.h and docs/recording.md) into memory, checking every
// line. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/record/recording_format.h"

namespace kelvane::record {

struct Recording {
  RecordingHeader header;
  std::vector<RecordedCall> calls;  // in file order; their times never go back
  // Set when the last line had no line end (a crash while recording): that line is left
  // out, and this says so, for the log.
  std::string truncationNote;
};

// Parses the whole text of a recording. On failure returns false with *error naming the line
// and what was expected there ("line 7: expected ..."); *out is then unspecified.
bool parseRecording(std::string_view text, Recording* out, std::string* error);

// Reads and parses the file at path; *error also covers a file that cannot be read, and
// starts with the path.
bool loadRecording(const std::string& path, Recording* out, std::string* error);

}  // namespace kelvane::record
