#include "sdk/usb/usb_ergometer.h"

#include <algorithm>
#include <bitset>
#include <tuple>
#include <cstdio>
#include <iostream>

#include "sdk/csafe_protocol.h"
#include "sdk/thread.h"
#include "sdk/usb/csafe_frame.h"
#include "sdk/usb/usb_error_codes.h"

namespace kelvane::usb {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The most elements a command holds, as in the monitor layer's buffers.
constexpr std::uint16_t kMaxCommandElements = 64;
// Bytes of one reply frame gathered over several reports at most: more is no reply.
constexpr std::size_t kMaxPendingBytes = kMaxInputReportBytes;

// Status byte of a reply: bits 4-5 say how the frame went.
constexpr std::uint8_t kFrameStatusShift = 4;
constexpr std::uint8_t kFrameStatusMask = 0x03;
const char* const kFrameStatusNames[] = {"ok", "rejected", "bad", "not ready"};

void logToStandardOutput(const std::string& line) { std::cout << line << std::endl; }

std::string trimmed(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return text.substr(0, end);
}

bool sameMonitor(const HidDeviceInfo& a, const HidDeviceInfo& b) {
  if (trimmed(a.product) != trimmed(b.product)) return false;
  // The serial number names a monitor; the path changes when it is plugged in again.
  if (!a.serialNumber.empty() || !b.serialNumber.empty()) return a.serialNumber == b.serialNumber;
  return a.path == b.path;
}

// The ids a reply to command may begin with: its top-level codes, and inside the wrapper the
// PM codes sent in it. A reply that begins otherwise answers another frame (a late one).
struct ExpectedIds {
  std::bitset<256> top;
  std::bitset<256> inWrapper;

  ExpectedIds(const std::uint8_t* command, std::size_t length) {
    for (std::size_t i = 0; i < length;) {
      const std::uint8_t code = command[i];
      top.set(code);
      if (!csafe::isLongCommand(code)) {
        ++i;
        continue;
      }
      const std::size_t count = i + 1 < length ? command[i + 1] : 0;
      if (code == csafe::kPmWrapper) {
        for (std::size_t j = i + 2; j < std::min(length, i + 2 + count);) {
          inWrapper.set(command[j]);
          j += csafe::isLongCommand(command[j]) && j + 1 < length ? 2 + command[j + 1] : 1;
        }
      }
      i += 2 + count;
    }
  }

  // reply: the contents after the status byte.
  bool answeredBy(const std::uint8_t* reply, std::size_t length) const {
    if (length == 0) return true;  // a status byte alone answers any frame
    if (!top.test(reply[0])) return false;
    if (reply[0] == csafe::kPmWrapper && length > 2) return inWrapper.test(reply[2]);
    return true;
  }
};

}  // namespace

struct UsbErgometer::Slot {
  int unit = 0;
  HidDeviceInfo info;
  int model = 0;
  bool present = false;  // found by the latest discovery run
  std::unique_ptr<HidDevice> device;
  std::optional<SteadyClock::time_point> lastExchangeEnd;
  std::int16_t openCode = 0;  // the latest open's result
  std::string problem;        // why it cannot be opened; empty when it can
};

UsbErgometer::UsbErgometer(HidTransport& transport, UsbSettings settings, LogLine log)
    : transport_(transport),
      settings_(settings),
      log_(log ? std::move(log) : LogLine(logToStandardOutput)),
      replyTimeout_(settings.replyTimeout) {}

UsbErgometer::~UsbErgometer() = default;

std::int16_t UsbErgometer::ddiInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A HID library that does not start finds no monitor: the monitor layer's "not found" then
  // tells the clients, the log tells why, and each discovery run tries again.
  startTransport();
  driverReady_ = true;
  return 0;
}

bool UsbErgometer::startTransport() {
  if (transportStarted_) return true;
  std::string error;
  transportStarted_ = transport_.start(&error);
  if (!transportStarted_ && error != transportError_) {
    log_("USB: " + error + "; no monitor can be found");
  }
  transportError_ = transportStarted_ ? std::string() : error;
  return transportStarted_;
}

std::int16_t UsbErgometer::csafeInitProtocol(std::uint16_t timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!driverReady_) return kUsbNotInitialised;
  if (timeoutMs > 0) replyTimeout_ = std::chrono::milliseconds(timeoutMs);
  protocolReady_ = true;
  return 0;
}

std::string UsbErgometer::describe(const Slot& slot) const {
  std::string text = "PM" + std::to_string(slot.model);
  text += slot.info.serialNumber.empty() ? " without serial number"
                                         : " serial " + slot.info.serialNumber;
  return text + " at " + slot.info.path;
}

std::int16_t UsbErgometer::discoverPm3s(const char* productName, std::uint16_t /*startAddress*/,
                                        std::uint16_t* unitCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!driverReady_) return kUsbNotInitialised;
  if (!productName || !unitCount) return kUsbBadCommand;
  const std::string name(productName);
  beginRunIfNeeded(name);
  const std::optional<int> model = csafe::modelOfProductName(name);

  // New monitors of this name, by serial number, then path.
  std::vector<const HidDeviceInfo*> fresh;
  for (const HidDeviceInfo& info : runDevices_) {
    if (trimmed(info.product) == name && !slotFor(info)) fresh.push_back(&info);
  }
  std::sort(fresh.begin(), fresh.end(), [](const HidDeviceInfo* a, const HidDeviceInfo* b) {
    return std::tie(a->serialNumber, a->path) < std::tie(b->serialNumber, b->path);
  });
  for (const HidDeviceInfo* info : fresh) {
    Slot& slot = freeSlot();
    slot.info = *info;
    slot.model = model.value_or(0);
    slot.present = true;
    slot.device.reset();
    slot.lastExchangeEnd.reset();
    slot.openCode = 0;
    slot.problem.clear();
    log_("USB: found " + describe(slot) + ", unit " + std::to_string(slot.unit));
    ensureOpen(slot, true);
  }

  std::uint16_t count = 0;
  for (const auto& slot : slots_) {
    if (slot->present && trimmed(slot->info.product) == name) ++count;
  }
  *unitCount = count;
  return 0;
}

void UsbErgometer::beginRunIfNeeded(const std::string& productName) {
  // A name asked again begins a new run, as does the first call.
  if (!namesAsked_.empty() && namesAsked_.insert(productName).second) return;
  namesAsked_ = {productName};
  std::vector<HidDeviceInfo> attached;
  if (startTransport()) attached = transport_.enumerate(kVendorId);
  // One entry per monitor: a back end that lists a device twice (one entry per collection)
  // lists it with the same serial number.
  std::sort(attached.begin(), attached.end(),
            [](const HidDeviceInfo& a, const HidDeviceInfo& b) { return a.path < b.path; });
  runDevices_.clear();
  for (const HidDeviceInfo& info : attached) {
    const bool twice = std::any_of(runDevices_.begin(), runDevices_.end(), [&](const auto& seen) {
      return !info.serialNumber.empty() && sameMonitor(seen, info);
    });
    if (twice) continue;
    if (!csafe::modelOfProductName(trimmed(info.product))) {
      if (unknownProductsLogged_.insert(info.path + "\n" + info.product).second) {
        char productId[8];
        std::snprintf(productId, sizeof productId, "0x%04X", info.productId);
        log_("USB: device " + std::string(productId) + " \"" + info.product + "\" at " +
             info.path + " is not a known performance monitor; left alone");
      }
      continue;
    }
    runDevices_.push_back(info);
  }
  reconcile(runDevices_);
}

void UsbErgometer::reconcile(const std::vector<HidDeviceInfo>& attached) {
  for (auto& slot : slots_) {
    const auto now = std::find_if(attached.begin(), attached.end(),
                                  [&](const HidDeviceInfo& i) { return sameMonitor(slot->info, i); });
    if (now == attached.end()) {
      if (slot->present) {
        log_("USB: " + describe(*slot) + " is gone, unit " + std::to_string(slot->unit) + " free");
      }
      slot->present = false;
      slot->device.reset();
      continue;
    }
    if (now->path != slot->info.path) slot->device.reset();
    const bool back = !slot->present;
    slot->info = *now;
    slot->present = true;
    if (back) {
      log_("USB: found " + describe(*slot) + ", unit " + std::to_string(slot->unit));
      slot->problem.clear();
      slot->openCode = 0;
    }
    ensureOpen(*slot, true);
  }
}

UsbErgometer::Slot* UsbErgometer::slotFor(const HidDeviceInfo& info) {
  for (auto& slot : slots_) {
    if (slot->present && sameMonitor(slot->info, info)) return slot.get();
  }
  return nullptr;
}

UsbErgometer::Slot& UsbErgometer::freeSlot() {
  for (auto& slot : slots_) {
    if (!slot->present) return *slot;
  }
  slots_.push_back(std::make_unique<Slot>());
  slots_.back()->unit = static_cast<int>(slots_.size() - 1);
  return *slots_.back();
}

std::int16_t UsbErgometer::ensureOpen(Slot& slot, bool logProblem) {
  if (slot.device) return 0;
  HidOpenError error;
  slot.device = transport_.open(slot.info.path, &error);
  if (slot.device) {
    if (!slot.problem.empty()) log_("USB: " + describe(slot) + " opens now");
    slot.openCode = 0;
    slot.problem.clear();
    return 0;
  }
  std::int16_t code = kUsbOpenFailed;
  std::string problem;
  switch (error.failure) {
    case HidOpenFailure::PermissionDenied:
      code = kUsbPermissionDenied;
      problem = std::string("permission denied. Install the udev rule ") + kUdevRuleFile +
                " to let desktop users open the monitors (see the README)";
      break;
    case HidOpenFailure::InUse:
      code = kUsbDeviceInUse;
      problem = "in use by another program";
      break;
    case HidOpenFailure::NotFound:
      code = kUsbDeviceGone;
      problem = "gone";
      break;
    case HidOpenFailure::None:
    case HidOpenFailure::Other: problem = "cannot be opened"; break;
  }
  if (!error.text.empty()) problem += " (" + error.text + ")";
  if (logProblem && (code != slot.openCode || problem != slot.problem)) {
    log_("USB: cannot open " + describe(slot) + ": " + problem);
  }
  slot.openCode = code;
  slot.problem = problem;
  return code;
}

std::int16_t UsbErgometer::deviceGone(Slot& slot, const char* what) {
  log_("USB: " + describe(slot) + ", unit " + std::to_string(slot.unit) + ": " + what +
       " failed; the monitor is taken as unplugged");
  slot.device.reset();
  slot.lastExchangeEnd.reset();
  return kUsbDeviceGone;
}

std::int16_t UsbErgometer::csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                                        const std::uint32_t* commandData,
                                        std::uint16_t* responseLength,
                                        std::uint32_t* responseData) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!protocolReady_) return kUsbNotInitialised;
  if (!commandData || !responseLength || !responseData || commandLength == 0 ||
      commandLength > kMaxCommandElements) {
    return kUsbBadCommand;
  }
  std::uint8_t command[kMaxCommandElements];
  for (std::uint16_t i = 0; i < commandLength; ++i) {
    if (commandData[i] > 0xFF) return kUsbBadCommand;
    command[i] = static_cast<std::uint8_t>(commandData[i]);
  }
  if (unit >= slots_.size() || !slots_[unit]->present) return kUsbNoSuchUnit;
  Slot& slot = *slots_[unit];
  if (const std::int16_t opened = ensureOpen(slot, true)) return opened;
  const std::int16_t result = exchange(slot, command, commandLength, responseLength, responseData);
  if (slot.device) slot.lastExchangeEnd = SteadyClock::now();
  return result;
}

std::int16_t UsbErgometer::exchange(Slot& slot, const std::uint8_t* command, std::size_t length,
                                    std::uint16_t* responseLength, std::uint32_t* responseData) {
  FrameBytes frame;
  OutputReport report;
  if (!buildFrame(command, length, &frame) || !buildReport(frame, &report)) return kUsbBadCommand;

  if (slot.lastExchangeEnd && settings_.frameGap.count() > 0) {
    const auto readyAt = *slot.lastExchangeEnd + settings_.frameGap;
    const auto wait = readyAt - SteadyClock::now();
    if (wait.count() > 0) sleepFor(std::chrono::ceil<std::chrono::milliseconds>(wait));
  }

  // Replies that came after their request timed out wait in the input queue: away with them.
  std::uint8_t input[kMaxInputReportBytes];
  for (int i = 0; i < settings_.maxStaleReports; ++i) {
    const int n = slot.device->read(input, sizeof input, 0);
    if (n < 0) return deviceGone(slot, "read");
    if (n == 0) break;
  }

  const int written = slot.device->write(report.bytes, report.length);
  // A back end may pad the report and count the padding.
  if (written < static_cast<int>(report.length)) return deviceGone(slot, "write");

  const auto deadline = SteadyClock::now() + replyTimeout_;
  const ExpectedIds expected(command, length);
  std::uint8_t pending[kMaxPendingBytes];
  std::size_t pendingLength = 0;  // bytes of a frame begun in an earlier report
  FrameContents contents;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      log_("USB: " + describe(slot) + ": no " + (pendingLength ? "whole " : "") +
           "reply within " + std::to_string(replyTimeout_.count()) + " ms");
      return kUsbTimeout;
    }
    const int n = slot.device->read(input, sizeof input, static_cast<int>(left.count()));
    if (n < 0) return deviceGone(slot, "read");
    if (n == 0) continue;  // the deadline decides
    // A frame begun in an earlier report carries on after this report's id byte.
    const std::size_t skip = pendingLength ? 1 : 0;
    const std::size_t take = static_cast<std::size_t>(n) > skip ? static_cast<std::size_t>(n) - skip : 0;
    if (pendingLength + take > sizeof pending) {
      log_("USB: " + describe(slot) + ": reply frame longer than any reply");
      return kUsbMalformedReply;
    }
    std::copy_n(input + skip, take, pending + pendingLength);
    pendingLength += take;

    const FrameError error = readFrame(pending, pendingLength, &contents);
    if (error == FrameError::NoStartFlag) {
      pendingLength = 0;  // padding or noise between frames
      continue;
    }
    if (error == FrameError::NoStopFlag) continue;
    if (error != FrameError::None) {
      log_("USB: " + describe(slot) + ": malformed reply (" + frameErrorText(error) + ")");
      return kUsbMalformedReply;
    }
    pendingLength = 0;
    const std::uint8_t* reply = contents.bytes + 1;
    const std::size_t replyLength = contents.length - 1;
    if (!expected.answeredBy(reply, replyLength)) continue;  // a late reply to another frame

    // How the frame went. The status describes the frame this reply answers (one frame is
    // in flight); were it the frame before, a rejection would only cost one more error.
    const std::uint8_t frameStatus = (contents.bytes[0] >> kFrameStatusShift) & kFrameStatusMask;
    if (frameStatus != 0) {
      log_("USB: " + describe(slot) + ": frame " + kFrameStatusNames[frameStatus]);
      return kUsbFrameRejected;
    }
    if (replyLength > *responseLength) {
      log_("USB: " + describe(slot) + ": reply of " + std::to_string(replyLength) +
           " bytes for a buffer of " + std::to_string(*responseLength));
      return kUsbReplyTooLong;
    }
    std::copy_n(reply, replyLength, responseData);
    std::fill(responseData + replyLength, responseData + *responseLength, 0u);
    *responseLength = static_cast<std::uint16_t>(replyLength);
    return 0;
  }
}

std::int16_t UsbErgometer::errorText(std::int16_t code, char* text, std::uint16_t textLength) {
  if (!text || textLength == 0) return 0;
  const char* known = usbErrorText(code);
  std::snprintf(text, textLength, "%s", known ? known : "Unknown USB driver error");
  return 0;
}

std::vector<AttachedMonitor> UsbErgometer::monitors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AttachedMonitor> list;
  for (const auto& slot : slots_) {
    AttachedMonitor m;
    m.unit = slot->unit;
    m.model = slot->model;
    m.serialNumber = slot->info.serialNumber;
    m.path = slot->info.path;
    m.present = slot->present;
    m.open = slot->device != nullptr;
    m.problem = slot->problem;
    list.push_back(m);
  }
  return list;
}

}  // namespace kelvane::usb
