#include "tests/support/scripted_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace kelvane::test {

std::string describeElements(const Elements& elements) {
  std::string text = "{";
  char hex[16];
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%s0x%02X", i ? ", " : "", static_cast<unsigned>(elements[i]));
    text += hex;
  }
  return text + "}";
}

RecordedCall::RecordedCall(const record::RecordedCall& arguments) {
  switch (arguments.function) {
    case record::SdkFunction::Init: kind = SdkCall::DdiInit; break;
    case record::SdkFunction::InitProtocol:
      kind = SdkCall::InitProtocol;
      timeoutMs = static_cast<std::uint16_t>(arguments.number);
      break;
    case record::SdkFunction::Discover:
      kind = SdkCall::Discover;
      productName = arguments.text;
      startAddress = static_cast<std::uint16_t>(arguments.number);
      break;
    case record::SdkFunction::Command:
      kind = SdkCall::Command;
      unit = arguments.unit;
      command = arguments.elements;
      break;
    case record::SdkFunction::ErrorText:
      kind = SdkCall::ErrorText;
      errorCode = static_cast<std::int16_t>(arguments.number);
      break;
  }
}

ScriptedBackend& ScriptedBackend::expect(Elements command, Elements reply, std::int16_t result) {
  return expect(ScriptedExchange{std::move(command), std::move(reply), result});
}

ScriptedBackend& ScriptedBackend::expect(ScriptedExchange exchange) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(exchange));
  return *this;
}

void ScriptedBackend::setDiscovery(const std::string& productName, std::uint16_t count,
                                   std::int16_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  discovery_[productName] = Discovery{count, result};
}

void ScriptedBackend::setInitResults(std::int16_t ddiInit, std::int16_t initProtocol) {
  std::lock_guard<std::mutex> lock(mutex_);
  ddiInitResult_ = ddiInit;
  initProtocolResult_ = initProtocol;
}

void ScriptedBackend::setErrorText(std::int16_t code, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  errorTexts_[code] = std::move(text);
}

void ScriptedBackend::failOnCall(std::size_t n, std::int16_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[n] = result;
}

void ScriptedBackend::setScriptEnd(ScriptEnd end) {
  std::lock_guard<std::mutex> lock(mutex_);
  scriptEnd_ = end;
}

void ScriptedBackend::setRecording(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = on;
}

void ScriptedBackend::clearScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.clear();
  position_ = 0;
  cycledOnce_ = false;
}

std::vector<RecordedCall> ScriptedBackend::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

std::vector<RecordedCall> ScriptedBackend::calls(SdkCall kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedCall> selected;
  std::copy_if(record_.begin(), record_.end(), std::back_inserter(selected),
               [kind](const RecordedCall& c) { return c.kind == kind; });
  return selected;
}

std::vector<Elements> ScriptedBackend::commandsSent() const {
  std::vector<Elements> commands;
  for (const RecordedCall& c : calls(SdkCall::Command)) commands.push_back(c.command);
  return commands;
}

std::size_t ScriptedBackend::callCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callCount_;
}

std::size_t ScriptedBackend::remainingExchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (scriptEnd_ == ScriptEnd::Cycle && cycledOnce_) return 0;
  return script_.size() - position_;
}

void ScriptedBackend::clearRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.clear();
}

bool ScriptedBackend::waitUntilScriptUsed(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return scriptUsed_.wait_for(lock, timeout, [this] {
    return position_ >= script_.size() || (scriptEnd_ == ScriptEnd::Cycle && cycledOnce_);
  });
}

bool ScriptedBackend::injectedFailure(std::int16_t* result) {
  ++callCount_;
  auto it = failures_.find(callCount_);
  if (it == failures_.end()) return false;
  *result = it->second;
  return true;
}

void ScriptedBackend::record(RecordedCall call) {
  if (recording_) record_.push_back(std::move(call));
}

std::int16_t ScriptedBackend::ddiInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call(record::callOf(record::SdkFunction::Init));
  call.result = ddiInitResult_;
  injectedFailure(&call.result);
  record(call);
  return call.result;
}

std::int16_t ScriptedBackend::csafeInitProtocol(std::uint16_t timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call(record::callOf(record::SdkFunction::InitProtocol, timeoutMs));
  call.result = initProtocolResult_;
  injectedFailure(&call.result);
  record(call);
  return call.result;
}

std::int16_t ScriptedBackend::discoverPm3s(const char* productName, std::uint16_t startAddress,
                                           std::uint16_t* unitCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call(record::discoverCallOf(productName, startAddress));
  call.countOnEntry = unitCount ? *unitCount : 0;
  const auto found = discovery_.find(call.productName);
  const Discovery answer = found == discovery_.end() ? Discovery{} : found->second;
  call.result = answer.result;
  if (!injectedFailure(&call.result) && unitCount) *unitCount = answer.count;
  record(call);
  return call.result;
}

std::int16_t ScriptedBackend::csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                                           const std::uint32_t* commandData,
                                           std::uint16_t* responseLength,
                                           std::uint32_t* responseData) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call(record::commandCallOf(unit, commandLength, commandData));
  call.responseCapacity = responseLength ? *responseLength : 0;
  const bool failed = injectedFailure(&call.result);

  const std::size_t exchangeNumber = position_ + 1;
  if (position_ >= script_.size() && scriptEnd_ == ScriptEnd::Cycle && !script_.empty()) {
    position_ = 0;
  }
  if (position_ >= script_.size()) {
    ADD_FAILURE() << "ScriptedBackend: command " << describeElements(call.command)
                  << " sent after the script's last exchange (" << script_.size() << ")";
    call.result = kScriptMismatch;
    record(call);
    return call.result;
  }
  const ScriptedExchange& expected = script_[position_];
  if (expected.command != call.command) {
    ADD_FAILURE() << "ScriptedBackend: exchange " << exchangeNumber << " expected command "
                  << describeElements(expected.command) << " but got "
                  << describeElements(call.command);
    call.result = kScriptMismatch;
    record(call);
    return call.result;
  }

  ++position_;
  if (position_ >= script_.size() && scriptEnd_ == ScriptEnd::Cycle) cycledOnce_ = true;
  if (!failed) {
    call.result = expected.result;
    const std::size_t capacity = call.responseCapacity;
    if (expected.reply.size() > capacity) {
      ADD_FAILURE() << "ScriptedBackend: exchange " << exchangeNumber << " has a reply of "
                    << expected.reply.size() << " elements for a capacity of " << capacity;
    }
    if (responseData) {
      const std::size_t written = std::min(expected.reply.size(), capacity);
      std::copy_n(expected.reply.begin(), written, responseData);
      std::fill(responseData + written, responseData + capacity, 0u);
    }
  }
  const std::int16_t result = call.result;
  record(std::move(call));
  scriptUsed_.notify_all();
  return result;
}

std::int16_t ScriptedBackend::errorText(std::int16_t code, char* text, std::uint16_t textLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedCall call(record::callOf(record::SdkFunction::ErrorText, code));
  call.textLength = textLength;
  call.textCleared = text && text[0] == '\0';
  std::string answer;
  if (auto it = errorTexts_.find(code); it != errorTexts_.end()) {
    answer = it->second;
  } else if (code == kScriptMismatch) {
    answer = "scripted backend: command does not match the script";
  } else {
    answer = "scripted error " + std::to_string(code);
  }
  if (text && textLength > 0) std::snprintf(text, textLength, "%s", answer.c_str());
  record(call);
  return 0;
}

}  // namespace kelvane::test
