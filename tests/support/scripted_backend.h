// ScriptedBackend: an SDK backend for tests that plays a script of expected calls.
//
// A test writes down what the code under test should ask of the SDK and what the SDK answers:
//  - the CSAFE exchanges, in order: the exact command elements expected, the reply elements
//    to hand back, and the result code (expect());
//  - the discovery answer per product name: unit count and result (setDiscovery()); a name
//    that is not set finds 0 units with result 0;
//  - the results of tkcmdsetDDI_init and tkcmdsetCSAFE_init_protocol (setInitResults(), both
//    0 by default);
//  - the SDK's error texts (setErrorText(); otherwise "scripted error <code>").
// It installs the backend for its scope (kelvane::ScopedSdkBackend) and runs the code. Each
// tkcmdsetCSAFE_command is checked against the next scripted exchange: a different command,
// or a command once the script has run out, fails the running test (ADD_FAILURE naming the
// exchange and both byte lists) and answers kScriptMismatch, whose error text says so, so
// the caller also sees an error. Every call is recorded with its arguments and its result.
//
// Replies: a matching exchange writes its reply elements from index 0 and clears the rest of
// the response capacity the caller handed in, so each reply stands alone; a reply longer than
// that capacity fails the test and is cut to it.
//
// Failure injection: failOnCall(n, code) makes the nth SDK call (counted from 1 over the four
// calls that return a result; error-text calls do not count) return code instead of its
// scripted result. A command failed so is still checked and uses up its exchange, but writes
// no reply; a failed discovery leaves the count as the caller set it. Looping n upward over a
// whole sequence reaches every failure point.
//
// Script end: with ScriptEnd::Fail (the default) a command past the last exchange is a
// mismatch; with ScriptEnd::Cycle the script starts again at its first exchange, which lets a
// benchmark or a long-running data thread replay a few exchanges forever (turn recording off
// then, so the record does not grow without end).
//
// Threads: every member may be called from any thread. One mutex guards all state, so a test
// thread may add exchanges, read the record or wait while a data thread makes the SDK calls.
// The backend must outlive its installation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/record/recording_format.h"
#include "sdk/sdk_backend.h"

namespace kelvane::test {

// Answered to a command that does not match the script; outside the drivers' codes.
constexpr std::int16_t kScriptMismatch = -30002;

using Elements = std::vector<std::uint32_t>;

struct ScriptedExchange {
  Elements command;  // the elements the caller must send, exactly (length included)
  Elements reply;    // written from index 0; the rest of the capacity is cleared
  std::int16_t result = 0;
};

enum class SdkCall { DdiInit, InitProtocol, Discover, Command, ErrorText };

// One call as the backend saw it. Only the fields of its kind are filled.
struct RecordedCall {
  RecordedCall() = default;
  // A call with the arguments of one as a recording takes them (record::callOf,
  // discoverCallOf, commandCallOf), no results yet.
  explicit RecordedCall(const record::RecordedCall& arguments);

  SdkCall kind = SdkCall::DdiInit;
  std::int16_t result = 0;  // what the backend answered

  std::uint16_t timeoutMs = 0;  // InitProtocol

  std::string productName;         // Discover
  std::uint16_t startAddress = 0;  // Discover
  std::uint16_t countOnEntry = 0;  // Discover: *unitCount as the caller set it before the call

  std::uint16_t unit = 0;              // Command
  Elements command;                    // Command: commandData[0 .. commandLength), at most 64
  std::uint16_t responseCapacity = 0;  // Command: *responseLength on entry

  std::int16_t errorCode = 0;    // ErrorText: the code asked about
  std::uint16_t textLength = 0;  // ErrorText: the length limit passed
  bool textCleared = false;      // ErrorText: the buffer's first byte was 0 on entry
};

class ScriptedBackend : public SdkBackend {
 public:
  enum class ScriptEnd { Fail, Cycle };

  ScriptedBackend() = default;

  // Script. Exchanges are used in the order they are added, also while calls run.
  ScriptedBackend& expect(Elements command, Elements reply, std::int16_t result = 0);
  ScriptedBackend& expect(ScriptedExchange exchange);
  void setDiscovery(const std::string& productName, std::uint16_t count, std::int16_t result = 0);
  void setInitResults(std::int16_t ddiInit, std::int16_t initProtocol);
  void setErrorText(std::int16_t code, std::string text);
  void failOnCall(std::size_t n, std::int16_t result);
  void setScriptEnd(ScriptEnd end);
  void setRecording(bool on);
  // Drops the exchanges not used yet and restarts the position (a fresh script follows).
  void clearScript();

  // Record.
  std::vector<RecordedCall> calls() const;
  std::vector<RecordedCall> calls(SdkCall kind) const;
  std::vector<Elements> commandsSent() const;
  std::size_t callCount() const;           // the four result-returning calls, recorded or not
  std::size_t remainingExchanges() const;  // 0 in Cycle mode once every exchange was used
  void clearRecord();
  // Waits until every scripted exchange has been used; false on timeout.
  bool waitUntilScriptUsed(std::chrono::milliseconds timeout) const;

  // SdkBackend.
  std::int16_t ddiInit() override;
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override;
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override;
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override;

 private:
  struct Discovery {
    std::uint16_t count = 0;
    std::int16_t result = 0;
  };

  // Counts a result-returning call; the injected result for it, if any. Holds mutex_.
  bool injectedFailure(std::int16_t* result);
  void record(RecordedCall call);  // holds mutex_

  mutable std::mutex mutex_;                    // guards every field below
  mutable std::condition_variable scriptUsed_;  // signalled when an exchange is used up
  std::vector<ScriptedExchange> script_;
  std::size_t position_ = 0;  // next exchange to use
  bool cycledOnce_ = false;   // Cycle mode: the script has been used to its end at least once
  std::map<std::string, Discovery> discovery_;
  std::int16_t ddiInitResult_ = 0;
  std::int16_t initProtocolResult_ = 0;
  std::map<std::int16_t, std::string> errorTexts_;
  std::map<std::size_t, std::int16_t> failures_;  // call number -> injected result
  ScriptEnd scriptEnd_ = ScriptEnd::Fail;
  bool recording_ = true;
  std::size_t callCount_ = 0;
  std::vector<RecordedCall> record_;
};

// The elements as text, e.g. "{0x1A, 0x01, 0xBF}", for failure messages.
std::string describeElements(const Elements& elements);

}  // namespace kelvane::test
