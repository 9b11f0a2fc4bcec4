#include "sdk/record/recording_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace kelvane::record {

RecordingBackend::RecordingBackend(SdkBackend& inner, std::FILE* file, std::string fileName,
                                   Log log)
    : inner_(inner),
      fileName_(std::move(fileName)),
      log_(std::move(log)),
      start_(utcNow()),
      file_(file) {}

RecordingBackend::~RecordingBackend() {
  if (file_) std::fclose(file_);
}

bool RecordingBackend::recording() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

bool RecordingBackend::writeHeader(RecordingHeader header, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  header.started = boost::posix_time::to_iso_extended_string(start_) + "Z";
  std::string reason = "the recording has stopped";
  if (file_ && writeAndFlush(headerText(header), &reason)) return true;
  *error = reason;
  return false;
}

bool RecordingBackend::writeAndFlush(const std::string& text, std::string* reason) {
  errno = 0;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
  if (written) return true;
  const int cause = errno;
  *reason = cause != 0 ? std::strerror(cause) : "the write failed";
  std::fclose(file_);
  file_ = nullptr;
  return false;
}

void RecordingBackend::write(RecordedCall call) {
  if (!file_) return;
  const std::int64_t sinceStart = (utcNow() - start_).total_microseconds();
  latestMicros_ = std::max(latestMicros_, sinceStart);
  call.micros = latestMicros_;
  std::string reason;
  if (!writeAndFlush(callLine(call), &reason)) {
    log_("Recording to " + fileName_ + " stopped: " + reason + "; serving goes on");
  }
}

std::int16_t RecordingBackend::ddiInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = callOf(SdkFunction::Init);
  call.result = inner_.ddiInit();
  write(call);
  return call.result;
}

std::int16_t RecordingBackend::csafeInitProtocol(std::uint16_t timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = callOf(SdkFunction::InitProtocol, timeoutMs);
  call.result = inner_.csafeInitProtocol(timeoutMs);
  write(call);
  return call.result;
}

std::int16_t RecordingBackend::discoverPm3s(const char* productName, std::uint16_t startAddress,
                                            std::uint16_t* unitCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = discoverCallOf(productName, startAddress);
  call.result = inner_.discoverPm3s(productName, startAddress, unitCount);
  call.count = unitCount ? *unitCount : 0;
  write(call);
  return call.result;
}

std::int16_t RecordingBackend::csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                                            const std::uint32_t* commandData,
                                            std::uint16_t* responseLength,
                                            std::uint32_t* responseData) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = commandCallOf(unit, commandLength, commandData);
  // What the caller's buffer may hold: its capacity before the call.
  const std::size_t capacity =
      responseLength ? std::min<std::size_t>(*responseLength, kMaxElements) : 0;
  call.result = inner_.csafeCommand(unit, commandLength, commandData, responseLength, responseData);
  call.count = responseLength ? *responseLength : 0;
  if (responseData && capacity > 0) {
    // The whole array as the caller sees it after the call, without the zeros that trail
    // the reply's own length.
    std::size_t used = capacity;
    while (used > call.count && responseData[used - 1] == 0) --used;
    call.response.assign(responseData, responseData + used);
  }
  write(call);
  return call.result;
}

std::int16_t RecordingBackend::errorText(std::int16_t code, char* text, std::uint16_t textLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call = callOf(SdkFunction::ErrorText, code);
  call.result = inner_.errorText(code, text, textLength);
  if (text && textLength > 0) call.answer.assign(text, strnlen(text, textLength));
  write(call);
  return call.result;
}

std::unique_ptr<RecordingBackend> startRecording(SdkBackend& inner, const std::string& path,
                                                 const RecordingHeader& header, std::string* error,
                                                 const std::string& keepIntact) {
  // Both looked at before the file is emptied. (A missing file is neither.)
  std::error_code ignored;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored))) {
    *error = "cannot record to " + path + ": it is a symbolic link, which is not followed";
    return nullptr;
  }
  if (!keepIntact.empty() && std::filesystem::equivalent(path, keepIntact, ignored)) {
    *error =
        "cannot record to " + path + ": it is the recording being replayed (" + keepIntact + ")";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot record to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto backend = std::make_unique<RecordingBackend>(
      inner, file, path, [](const std::string& line) { std::cout << line << std::endl; });
  std::string reason;
  if (!backend->writeHeader(header, &reason)) {
    *error = "cannot record to " + path + ": " + reason;
    return nullptr;
  }
  return backend;
}

}  // namespace kelvane::record
