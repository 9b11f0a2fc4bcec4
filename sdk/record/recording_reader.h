// Reads a recording (see recording_format.h and docs/recording.md) into memory, checking every
// line. Pure functions; any thread.
#pragma once

#include <cstddef>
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

// What a recording may hold: more than a day of one monitor's session (about 8 MB an hour),
// and lines far longer than any the writer makes (a full command and response, or a header
// value, are well under 1 KB), so that a file that is not a recording, or one without line
// ends, is refused before it takes the memory.
inline constexpr std::size_t kMaxRecordingBytes = 256 * 1024 * 1024;
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Parses the whole text of a recording. On failure returns false with *error naming the line
// and what was expected there ("line 7: expected ..."); *out is then unspecified.
bool parseRecording(std::string_view text, Recording* out, std::string* error);

// Reads and parses the file at path; *error also covers a file that cannot be read, one
// that is not a regular file (a directory, a device such as /dev/zero, a pipe, which are
// never opened) and one larger than kMaxRecordingBytes, and starts with the path.
bool loadRecording(const std::string& path, Recording* out, std::string* error);

}  // namespace kelvane::record
