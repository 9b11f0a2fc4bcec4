// An SDK backend that records: it forwards every call to the backend that serves (the
// simulated ergometer, real monitors) and writes the call with its results as one line of a
// recording file (recording_format.h). Each line is flushed to the file as it is written, so
// a crash loses at most the line being written. A write that fails (a full disk) is logged
// once and ends the recording; the calls go on being forwarded, so serving goes on.
//
// Every call is serialised by one mutex (held while the inner backend works), so the lines
// keep the order of the calls. The inner backend is not owned and must outlive this one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "sdk/record/recording_format.h"
#include "sdk/sdk_backend.h"

namespace kelvane::record {

class RecordingBackend : public SdkBackend {
 public:
  // Receives the one log line about a recording that stopped.
  using Log = std::function<void(const std::string&)>;

  // Records into file (owned from here on, closed by the destructor) under the name fileName
  // (for the log); the start of the recording is now, on the process clock.
  RecordingBackend(SdkBackend& inner, std::FILE* file, std::string fileName, Log log);
  ~RecordingBackend() override;

  // Writes the header (its start time filled in here) and flushes it. False with the reason
  // in *error when that fails; the file is then closed and nothing more is written.
  bool writeHeader(RecordingHeader header, std::string* error);

  // False once the recording has stopped because a write failed.
  bool recording();

  std::int16_t ddiInit() override;
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override;
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override;
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override;

 private:
  // Stamps call with the time since the start and writes its line. REQUIRES: mutex_ held.
  void write(RecordedCall call);
  // Writes text and flushes; on a failure closes the file. REQUIRES: mutex_ held.
  bool writeAndFlush(const std::string& text, std::string* reason);

  SdkBackend& inner_;
  const std::string fileName_;
  const Log log_;
  const TimePoint start_;

  std::mutex mutex_;               // guards everything below; held for the whole of each call
  std::FILE* file_;                // nullptr once the recording has stopped
  std::int64_t latestMicros_ = 0;  // times never go back, even when the clock is set back
};

// Creates (or empties) the file at path and starts recording the calls to inner into it,
// with the given header. nullptr with *error ("cannot record to PATH: reason") when the file
// cannot be created or its header cannot be written, when path is a symbolic link (never
// followed, so a link cannot make it overwrite another file), or when it is the file
// keepIntact names (the recording being replayed, also through another name or a hard
// link). Logs to standard output.
std::unique_ptr<RecordingBackend> startRecording(SdkBackend& inner, const std::string& path,
                                                 const RecordingHeader& header, std::string* error,
                                                 const std::string& keepIntact = {});

}  // namespace kelvane::record
