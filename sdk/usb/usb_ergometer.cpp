#include "sdk/usb/usb_ergometer.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <iostream>
#include <tuple>

#include "base/clock.h"
#include "base/thread.h"
#include "sdk/csafe_arguments.h"
#include "sdk/csafe_protocol.h"
#include "sdk/usb/csafe_frame.h"
#include "sdk/usb/usb_error_codes.h"

namespace kelvane::usb {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Bytes of one reply frame gathered over several reports at most: more is no reply.
constexpr std::size_t kMaxPendingBytes = kMaxInputReportBytes;

// Status byte of a reply: bits 4-5 say how the frame went.
constexpr std::uint8_t kFrameStatusShift = 4;
constexpr std::uint8_t kFrameStatusMask = 0x03;
const char* const kFrameStatusNames[] = {"ok", "rejected", "bad", "not ready"};

void logToStandardOutput(const std::string& line) {
  std::cout << line << std::endl;
}

std::string trimmed(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return text.substr(0, end);
}

bool sameProduct(const HidDeviceInfo& a, const HidDeviceInfo& b) {
  return trimmed(a.product) == trimmed(b.product);
}

// The same device still there: its path, and the serial number it had (none, or the same).
// A path may be given to another device once its own is unplugged, so the path alone
// never names a monitor.
bool sameDevice(const HidDeviceInfo& a, const HidDeviceInfo& b) {
  return sameProduct(a, b) && a.path == b.path && a.serialNumber == b.serialNumber;
}

// The same monitor under another path (plugged in again): its serial number, when it has one.
bool sameSerial(const HidDeviceInfo& a, const HidDeviceInfo& b) {
  return sameProduct(a, b) && !a.serialNumber.empty() && a.serialNumber == b.serialNumber;
}

// Whether command reads only: resending it cannot do a thing twice. CSAFE's get commands
// (0x80, 0x90-0xCF) and, inside the PM wrappers, the PM get commands (0x68 and above in the
// wrapper 0x1A, anything in the get wrappers 0x7E and 0x7F); everything else may have an
// effect (a state change, a setting, a workout programmed).
bool readsOnly(const std::uint8_t* command, std::size_t length) {
  for (std::size_t i = 0; i < length;) {
    const std::uint8_t code = command[i];
    if (!csafe::isLongCommand(code)) {
      if (!(code == csafe::kGetStatus || (code >= 0x90 && code <= 0xCF))) return false;
      ++i;
      continue;
    }
    const std::size_t count = i + 1 < length ? command[i + 1] : 0;
    const std::size_t end = std::min(length, i + 2 + count);
    if (code == csafe::kPmWrapper) {
      for (std::size_t j = i + 2; j < end;) {
        if (command[j] < 0x68) return false;
        j += csafe::isLongCommand(command[j]) && j + 1 < end ? 2 + command[j + 1] : 1;
      }
    } else if (code != 0x7E && code != 0x7F) {
      return false;
    }
    i = end;
  }
  return true;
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
  explicit Slot(int unitNumber) : unit(unitNumber) {}
  const int unit;
  // Held for the whole of an exchange; guards everything below. info, model and present
  // change only under mutex_ as well, so discovery reads them under mutex_ alone.
  std::mutex lock;
  HidDeviceInfo info;
  int model = 0;
  bool present = false;  // found by the latest discovery run
  std::unique_ptr<HidDevice> device;
  // Whether device is open, for monitors(), which reads it without the slot's lock.
  std::atomic<bool> isOpen{false};
  std::optional<SteadyClock::time_point> lastWrite;
  std::int16_t openCode = 0;  // the latest open's result
  std::string problem;        // why it cannot be opened; empty when it can
  // The toggle bit of the latest reply the monitor accepted a frame with; unknown after an
  // open or a time-out (then any reply may be the answer).
  std::optional<bool> toggle;
  // The monitor's toggle bit was seen not to move: replies are then told by their contents.
  bool toggleStuck = false;
  // No reply read since the device was opened: the first one's bits 4-5 may tell of another
  // program's last frame.
  bool firstReplyAfterOpen = false;
  // The back-off: the latest wait, and until when the next frame waits.
  std::chrono::milliseconds backoff{0};
  std::optional<SteadyClock::time_point> backoffUntil;
};

UsbErgometer::UsbErgometer(HidTransport& transport, UsbSettings settings, LogLine log)
    : transport_(transport),
      settings_(settings),
      log_(log ? std::move(log) : LogLine(logToStandardOutput)),
      replyTimeoutMs_(settings.replyTimeout.count()) {}

UsbErgometer::~UsbErgometer() = default;

void UsbErgometer::log(const std::string& line) const {
  std::lock_guard<std::mutex> lock(logMutex_);
  log_(line);
}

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
    log("USB: " + error + "; no monitor can be found");
  }
  transportError_ = transportStarted_ ? std::string() : error;
  return transportStarted_;
}

std::int16_t UsbErgometer::csafeInitProtocol(std::uint16_t timeoutMs) {
  if (!driverReady_) return kUsbNotInitialised;
  if (timeoutMs > 0) replyTimeoutMs_ = timeoutMs;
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
    // Two monitors may report one serial number (firmware, or a number typed in by hand):
    // each is served, told apart by its path.
  }
  std::sort(fresh.begin(), fresh.end(), [](const HidDeviceInfo* a, const HidDeviceInfo* b) {
    return std::tie(a->serialNumber, a->path) < std::tie(b->serialNumber, b->path);
  });
  for (const HidDeviceInfo* info : fresh) {
    Slot* free = freeSlot(*info);
    if (!free) {
      if (!unitsExhaustedLogged_) {
        log("USB: more than " + std::to_string(kMaxUnits) + " monitors seen; " + info->path +
            " is not served");
      }
      unitsExhaustedLogged_ = true;
      continue;
    }
    Slot& slot = *free;
    // A slot handed out here is new or away, so no exchange holds it for long.
    std::lock_guard<std::mutex> slotLock(slot.lock);
    slot.info = *info;
    slot.model = model.value_or(0);
    slot.present = true;
    closeDevice(slot);
    slot.lastWrite.reset();
    slot.toggle.reset();
    slot.toggleStuck = false;
    slot.openCode = 0;
    slot.problem.clear();
    log("USB: found " + describe(slot) + ", unit " + std::to_string(slot.unit));
    ensureOpen(slot, true);
  }
  logSharedSerials();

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
  // On Windows an enumeration opens every HID device of the PC: not more than needed. Timed
  // on the process clock, as the monitor layer's own intervals are (a clock set back counts
  // as due).
  const TimePoint now = utcNow();
  const bool due = !lastEnumeration_ || now < *lastEnumeration_ ||
                   now - *lastEnumeration_ >=
                       boost::posix_time::milliseconds(settings_.enumerateInterval.count());
  if (enumerateNow_.exchange(false) || due || !transportStarted_) {
    std::vector<HidDeviceInfo> attached;
    if (startTransport()) attached = transport_.enumerate(kVendorId);
    lastEnumeration_ = now;
    // One entry per device: hidraw may list a node once per top-level collection, with the
    // same path (and serial number, when it has one). Of one path's entries the first kept
    // is one with a serial number, which names the monitor. Entries of different paths are
    // different monitors, also when they report the same serial number.
    std::sort(attached.begin(), attached.end(), [](const HidDeviceInfo& a, const HidDeviceInfo& b) {
      return std::make_tuple(a.path, a.serialNumber.empty()) <
             std::make_tuple(b.path, b.serialNumber.empty());
    });
    runDevices_.clear();
    for (const HidDeviceInfo& info : attached) {
      const bool twice = std::any_of(runDevices_.begin(), runDevices_.end(),
                                     [&](const auto& seen) { return seen.path == info.path; });
      if (twice) continue;
      if (!csafe::modelOfProductName(trimmed(info.product))) {
        if (unknownProductsLogged_.insert(info.path + "\n" + info.product).second) {
          char productId[8];
          std::snprintf(productId, sizeof productId, "0x%04X", info.productId);
          log("USB: device " + std::string(productId) + " \"" + info.product + "\" at " +
              info.path + " is not a known performance monitor; left alone");
        }
        continue;
      }
      runDevices_.push_back(info);
    }
  }
  reconcile(runDevices_);
}

void UsbErgometer::reconcile(const std::vector<HidDeviceInfo>& attached) {
  // Each entry goes to one slot at most: first to the slot of the same device (path and
  // serial number), then to an away slot or one whose path went, by serial number (the
  // monitor plugged in again under a new path).
  std::vector<bool> taken(attached.size(), false);
  std::vector<const HidDeviceInfo*> match(slots_.size(), nullptr);
  const auto claim = [&](std::size_t k, auto same) {
    for (std::size_t e = 0; e < attached.size(); ++e) {
      if (!taken[e] && same(slots_[k]->info, attached[e])) {
        taken[e] = true;
        match[k] = &attached[e];
        return;
      }
    }
  };
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    if (slots_[k]->present) claim(k, sameDevice);
  }
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    if (!match[k]) claim(k, sameSerial);
  }
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    Slot* const slot = slots_[k].get();
    // A unit in an exchange keeps its state: if its monitor went, the exchange fails and the
    // next discovery enumerates at once.
    std::unique_lock<std::mutex> slotLock(slot->lock, std::try_to_lock);
    if (!slotLock.owns_lock()) continue;
    const HidDeviceInfo* const now = match[k];
    if (!now) {
      if (slot->present) {
        log("USB: " + describe(*slot) + " is gone, unit " + std::to_string(slot->unit) +
            " kept for it");
      }
      slot->present = false;
      closeDevice(*slot);
      continue;
    }
    if (now->path != slot->info.path) closeDevice(*slot);
    const bool back = !slot->present;
    slot->info = *now;
    slot->present = true;
    if (back) {
      log("USB: found " + describe(*slot) + ", unit " + std::to_string(slot->unit));
      slot->problem.clear();
      slot->openCode = 0;
      slot->backoff = std::chrono::milliseconds(0);
      slot->backoffUntil.reset();
    }
    ensureOpen(*slot, true);
  }
}

UsbErgometer::Slot* UsbErgometer::slotFor(const HidDeviceInfo& info) {
  for (auto& slot : slots_) {
    if (slot->present && slot->info.path == info.path) return slot.get();
  }
  return nullptr;
}

void UsbErgometer::logSharedSerials() {
  for (std::size_t a = 0; a < slots_.size(); ++a) {
    for (std::size_t b = a + 1; b < slots_.size(); ++b) {
      const Slot& first = *slots_[a];
      const Slot& second = *slots_[b];
      if (!first.present || !second.present || !sameSerial(first.info, second.info)) continue;
      const std::string key = first.info.path + "\n" + second.info.path;
      if (!sharedSerialsLogged_.insert(key).second) continue;
      log("USB: units " + std::to_string(first.unit) + " and " + std::to_string(second.unit) +
          " report the same serial number " + first.info.serialNumber + " (" + first.info.path +
          ", " + second.info.path + "); both are served, told apart by their paths");
    }
  }
}

UsbErgometer::Slot* UsbErgometer::freeSlot(const HidDeviceInfo& info) {
  // A number stays with its monitor while it is away. A monitor without a serial number
  // cannot be told from the next one of its model, which may well be it plugged in again.
  if (info.serialNumber.empty()) {
    for (auto& slot : slots_) {
      if (!slot->present && slot->info.serialNumber.empty() &&
          trimmed(slot->info.product) == trimmed(info.product)) {
        return slot.get();
      }
    }
  }
  if (slots_.size() == kMaxUnits) return nullptr;
  slots_.push_back(std::make_unique<Slot>(static_cast<int>(slots_.size())));
  units_[slots_.size() - 1].store(slots_.back().get(), std::memory_order_release);
  return slots_.back().get();
}

std::int16_t UsbErgometer::ensureOpen(Slot& slot, bool logProblem) {
  if (slot.device) return 0;
  HidOpenError error;
  slot.device = transport_.open(slot.info.path, &error);
  slot.isOpen = slot.device != nullptr;
  if (slot.device) {
    if (!slot.problem.empty()) log("USB: " + describe(slot) + " opens now");
    slot.openCode = 0;
    slot.problem.clear();
    slot.toggle.reset();
    slot.firstReplyAfterOpen = true;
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
    log("USB: cannot open " + describe(slot) + ": " + problem + " (code " + std::to_string(code) +
        ")");
  }
  slot.openCode = code;
  slot.problem = problem;
  return code;
}

std::int16_t UsbErgometer::deviceGone(Slot& slot, const char* what) {
  log("USB: " + describe(slot) + ", unit " + std::to_string(slot.unit) + ": " + what +
      " failed; the monitor is taken as unplugged");
  closeDevice(slot);
  slot.lastWrite.reset();
  enumerateNow_ = true;
  return kUsbDeviceGone;
}

void UsbErgometer::closeDevice(Slot& slot) {
  slot.device.reset();
  slot.isOpen = false;
}

void UsbErgometer::backOff(Slot& slot) {
  slot.backoff = slot.backoff.count() == 0 ? settings_.backoffFirst
                                           : std::min(slot.backoff * 2, settings_.backoffMost);
  slot.backoffUntil = SteadyClock::now() + slot.backoff;
}

std::int16_t UsbErgometer::csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                                        const std::uint32_t* commandData,
                                        std::uint16_t* responseLength,
                                        std::uint32_t* responseData) {
  if (!protocolReady_) return kUsbNotInitialised;
  if (!commandArgumentsValid(commandLength, commandData, responseLength, responseData)) {
    return kUsbBadCommand;
  }
  std::uint8_t command[kMaxCommandElements];
  std::copy_n(commandData, commandLength, command);  // each element a byte, as checked
  Slot* const slot = unit < kMaxUnits ? units_[unit].load(std::memory_order_acquire) : nullptr;
  if (!slot) return kUsbNoSuchUnit;
  // This unit's lock only: exchanges with other units go on meanwhile.
  std::unique_lock<std::mutex> slotLock(slot->lock);
  if (!slot->present) return kUsbNoSuchUnit;
  if (!slot->device) {
    // Opening goes through the transport, which discovery uses too: under the backend's
    // lock, taken before the unit's.
    slotLock.unlock();
    std::lock_guard<std::mutex> lock(mutex_);
    slotLock.lock();
    if (!slot->present) return kUsbNoSuchUnit;
    if (const std::int16_t opened = ensureOpen(*slot, true)) return opened;
  }
  const std::int16_t result = exchange(*slot, command, commandLength, responseLength, responseData);
  if (result == kUsbTimeout || result == kUsbMalformedReply) enumerateNow_ = true;
  // A reply we did not read whole may have moved the toggle: the next one is compared with
  // nothing. (A rejected frame leaves it; a reply too long was read and taken.)
  if (result != 0 && result != kUsbFrameRejected && result != kUsbReplyTooLong) {
    slot->toggle.reset();
  }
  return result;
}

namespace {

// The status byte of a reply: bit 7 the toggle, bits 4-5 how a frame went.
struct ReplyStatus {
  bool toggle = false;
  std::uint8_t frame = 0;  // 0 ok, 1 rejected, 2 bad, 3 not ready
};

ReplyStatus readStatus(std::uint8_t status) {
  return ReplyStatus{(status & 0x80) != 0,
                     static_cast<std::uint8_t>((status >> kFrameStatusShift) & kFrameStatusMask)};
}

constexpr std::uint8_t kFrameOk = 0;
// How long a reply whose toggle did not move waits for one whose toggle did: a duplicate
// report comes one IN poll (8 ms) after its original, our answer at most a poll or two after
// it.
constexpr std::chrono::milliseconds kDuplicateGrace{20};
constexpr std::uint8_t kFrameRejected = 1;
constexpr std::uint8_t kFrameBad = 2;

}  // namespace

// One exchange with one monitor, in steps: wait for the frame gap and the back-off, drain the
// stale replies, write the report, read reports until one answers our frame or tells it was
// not taken, then take the answer or decide whether to send the frame again. Lives on the
// stack of csafeCommand, under the slot's lock.
struct UsbErgometer::Exchange {
  Exchange(UsbErgometer& ergometer, Slot& slot, const std::uint8_t* command, std::size_t length)
      : ergometer(ergometer),
        slot(slot),
        command(command),
        length(length),
        replyTimeout(ergometer.replyTimeoutMs_.load()),
        expected(command, length) {}

  // 0 and the reply in responseData, or the error code.
  std::int16_t run(std::uint16_t* responseLength, std::uint32_t* responseData);

  void waitForTurn();
  std::int16_t drainStaleReplies();
  std::int16_t writeReport();
  std::int16_t awaitReply();
  std::int16_t readReport(std::chrono::milliseconds within, bool* whole);
  bool replyEndsWait();
  std::int16_t waitTimedOut();
  std::int16_t takeAnswer(std::uint16_t* responseLength, std::uint32_t* responseData);
  std::optional<std::int16_t> endAfterRefusal();

  void log(const std::string& what) const {
    ergometer.log("USB: " + ergometer.describe(slot) + ": " + what);
  }

  UsbErgometer& ergometer;
  Slot& slot;
  const std::uint8_t* const command;
  const std::size_t length;
  const std::chrono::milliseconds replyTimeout;
  const ExpectedIds expected;
  OutputReport report;
  std::optional<SteadyClock::time_point> deadline;  // from the first write
  bool resentBad = false;  // the frame was sent again once after the monitor found it bad
  std::uint8_t input[kMaxInputReportBytes];  // the latest report read

  // The wait for the reply to one write.
  std::uint8_t pending[kMaxPendingBytes];
  std::size_t pendingLength = 0;       // bytes of a frame begun in an earlier report
  FrameContents reply;                 // the latest whole frame read; at the end, our answer
  std::optional<ReplyStatus> refusal;  // our frame, not taken
  // A reply that answers our frame but whose toggle did not move: a duplicate of the last
  // one, or the answer of a monitor whose toggle never moves. Taken when no reply with
  // the toggle moved comes within kDuplicateGrace.
  std::optional<FrameContents> unmoved;
  std::optional<SteadyClock::time_point> unmovedUntil;
};

std::int16_t UsbErgometer::exchange(Slot& slot, const std::uint8_t* command, std::size_t length,
                                    std::uint16_t* responseLength, std::uint32_t* responseData) {
  return Exchange(*this, slot, command, length).run(responseLength, responseData);
}

std::int16_t UsbErgometer::Exchange::run(std::uint16_t* responseLength,
                                         std::uint32_t* responseData) {
  FrameBytes frame;
  if (!buildFrame(command, length, &frame) || !buildReport(frame, &report)) return kUsbBadCommand;
  for (;;) {
    waitForTurn();
    if (const std::int16_t gone = drainStaleReplies()) return gone;
    if (const std::int16_t failed = writeReport()) return failed;
    if (const std::int16_t failed = awaitReply()) return failed;
    if (!refusal) return takeAnswer(responseLength, responseData);
    if (const std::optional<std::int16_t> result = endAfterRefusal()) return *result;
  }
}

// Sleeps out the gap from the previous write, and this monitor's back-off.
void UsbErgometer::Exchange::waitForTurn() {
  std::optional<SteadyClock::time_point> readyAt = slot.backoffUntil;
  if (slot.lastWrite && ergometer.settings_.frameGap.count() > 0) {
    const auto gapEnd = *slot.lastWrite + ergometer.settings_.frameGap;
    if (!readyAt || gapEnd > *readyAt) readyAt = gapEnd;
  }
  if (readyAt) {
    const auto wait = *readyAt - SteadyClock::now();
    if (wait.count() > 0) sleepFor(std::chrono::ceil<std::chrono::milliseconds>(wait));
  }
}

// Replies that came after their request timed out wait in the input queue: away with them,
// keeping the toggle of a whole one (the monitor accepted that frame).
std::int16_t UsbErgometer::Exchange::drainStaleReplies() {
  for (int i = 0; i < ergometer.settings_.maxStaleReports; ++i) {
    const int n = slot.device->read(input, sizeof input, 0);
    if (n < 0) return ergometer.deviceGone(slot, "read");
    if (n == 0) break;
    FrameContents stale;
    if (readFrame(input, static_cast<std::size_t>(n), &stale) == FrameError::None) {
      const ReplyStatus status = readStatus(stale.bytes[0]);
      if (status.frame == kFrameOk) slot.toggle = status.toggle;
    }
  }
  return 0;
}

// A write waits for the monitor to take the report: no longer than the reply time-out (what
// is left of it for a frame sent again). One that does not end counts as no reply. The reply
// time-out runs from the first write.
std::int16_t UsbErgometer::Exchange::writeReport() {
  const auto writeWithin =
      deadline ? std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now())
               : replyTimeout;
  const int written = slot.device->write(
      report.bytes, report.length, static_cast<int>(std::max<long long>(writeWithin.count(), 1)));
  if (written == 0) {
    log("the monitor did not take a report within " + std::to_string(replyTimeout.count()) + " ms");
    ergometer.backOff(slot);
    return kUsbTimeout;
  }
  // A back end may pad the report and count the padding.
  if (written < static_cast<int>(report.length)) return ergometer.deviceGone(slot, "write");
  slot.lastWrite = SteadyClock::now();
  if (!deadline) deadline = *slot.lastWrite + replyTimeout;
  return 0;
}

// Reads reports until a reply answers the frame just written (left in reply) or tells it was
// not taken (refusal); 0, or the exchange's error.
std::int16_t UsbErgometer::Exchange::awaitReply() {
  pendingLength = 0;
  refusal.reset();
  unmoved.reset();
  unmovedUntil.reset();
  for (;;) {
    auto until = *deadline;
    if (unmovedUntil && *unmovedUntil < until) until = *unmovedUntil;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
    if (left.count() <= 0) return waitTimedOut();
    bool whole = false;
    if (const std::int16_t failed = readReport(left, &whole)) return failed;
    if (whole && replyEndsWait()) return 0;
  }
}

// Reads one report (waiting at most within) and adds it to the frame being gathered; *whole
// when that frame is complete, in reply. 0, or the exchange's error.
std::int16_t UsbErgometer::Exchange::readReport(std::chrono::milliseconds within, bool* whole) {
  const int n = slot.device->read(input, sizeof input, static_cast<int>(within.count()));
  if (n < 0) return ergometer.deviceGone(slot, "read");
  if (n == 0) return 0;  // the deadline decides
  // A frame begun in an earlier report carries on after this report's id byte.
  const std::size_t skip = pendingLength ? 1 : 0;
  const std::size_t take =
      static_cast<std::size_t>(n) > skip ? static_cast<std::size_t>(n) - skip : 0;
  if (pendingLength + take > sizeof pending) {
    log("reply frame longer than any reply");
    return kUsbMalformedReply;
  }
  std::copy_n(input + skip, take, pending + pendingLength);
  pendingLength += take;

  const FrameError error = readFrame(pending, pendingLength, &reply);
  if (error == FrameError::NoStartFlag) {
    pendingLength = 0;  // padding or noise between frames
    return 0;
  }
  if (error == FrameError::NoStopFlag && !ergometer.settings_.paddedReads) return 0;
  if (error != FrameError::None) {
    // Padded reads give whole reports: a frame that does not end in its report is cut.
    log("malformed reply (" +
        (error == FrameError::NoStopFlag ? std::string("a report without the stop flag")
                                         : std::string(frameErrorText(error))) +
        ")");
    return kUsbMalformedReply;
  }
  pendingLength = 0;
  *whole = true;
  return 0;
}

// Judges the whole frame in reply: true when it answers our frame (kept in reply) or tells
// that our frame was not taken (refusal); false when the wait goes on.
bool UsbErgometer::Exchange::replyEndsWait() {
  const ReplyStatus status = readStatus(reply.bytes[0]);
  const bool answers = expected.answeredBy(reply.bytes + 1, reply.length - 1);
  if (slot.firstReplyAfterOpen) {
    // The first reply after opening answers our frame whatever bits 4-5 say: they tell of
    // the frame before, which may be another program's, and nothing tells a stale
    // "rejected" or "not ready" from one about our frame. So it is neither failed nor sent
    // again; the toggle is learnt from it.
    if (!answers) return false;
    slot.firstReplyAfterOpen = false;
    if (status.frame != kFrameOk) {
      log(std::string("the first reply after opening says the frame before was ") +
          kFrameStatusNames[status.frame] + " (left by another program); taken as our answer");
    }
    return true;
  }
  // Without a toggle to compare with (after a failed exchange), bits 4-5 are taken to tell
  // of our frame, the one in flight.
  const bool toggled = slot.toggle ? *slot.toggle != status.toggle : status.frame == kFrameOk;
  if (!toggled && status.frame == kFrameOk) {
    // The latest reply again, or a monitor whose toggle never moves.
    if (answers && slot.toggleStuck) return true;
    if (answers && !unmoved) {
      unmoved = reply;
      unmovedUntil = SteadyClock::now() + kDuplicateGrace;
    }
    return false;
  }
  if (!toggled) {
    refusal = status;  // the monitor did not take our frame
    return true;
  }
  if (!answers) return false;  // a late reply to another frame
  slot.toggleStuck = false;
  return true;
}

// The wait's time is up: a reply whose toggle did not move is taken, if one came; else there
// is no reply.
std::int16_t UsbErgometer::Exchange::waitTimedOut() {
  if (unmoved) {
    if (!slot.toggleStuck) log("the toggle bit does not move; replies are told by their contents");
    slot.toggleStuck = true;
    reply = *unmoved;
    return 0;
  }
  log(std::string("no ") + (pendingLength ? "whole " : "") + "reply within " +
      std::to_string(replyTimeout.count()) + " ms");
  ergometer.backOff(slot);
  return kUsbTimeout;
}

// Accepted: reply answers our frame; bits 4-5 of a reply whose toggle moved tell of the frame
// before, which was answered already.
std::int16_t UsbErgometer::Exchange::takeAnswer(std::uint16_t* responseLength,
                                                std::uint32_t* responseData) {
  const ReplyStatus status = readStatus(reply.bytes[0]);
  const std::uint8_t* contents = reply.bytes + 1;
  const std::size_t contentsLength = reply.length - 1;
  slot.toggle = status.toggle;
  slot.firstReplyAfterOpen = false;
  slot.backoff = std::chrono::milliseconds(0);
  slot.backoffUntil.reset();
  if (status.frame != kFrameOk && !slot.toggleStuck) {
    log(std::string("the monitor says the frame before was ") + kFrameStatusNames[status.frame]);
  }
  if (contentsLength > *responseLength) {
    log("reply of " + std::to_string(contentsLength) + " bytes for a buffer of " +
        std::to_string(*responseLength));
    return kUsbReplyTooLong;
  }
  std::copy_n(contents, contentsLength, responseData);
  std::fill(responseData + contentsLength, responseData + *responseLength, 0u);
  *responseLength = static_cast<std::uint16_t>(contentsLength);
  return 0;
}

// Our frame was not taken: the exchange's error, or nothing when the frame is to be sent
// again.
std::optional<std::int16_t> UsbErgometer::Exchange::endAfterRefusal() {
  if (refusal->frame == kFrameRejected) {
    log("frame rejected");
    return kUsbFrameRejected;
  }
  if (refusal->frame == kFrameBad && !resentBad) {
    resentBad = true;  // garbled on the way, so not acted on: once more
    return std::nullopt;
  }
  if (refusal->frame == kFrameBad) {
    log("frame bad twice");
    return kUsbFrameRejected;
  }
  // Not ready: a frame that only reads is sent again after the back-off, while the reply
  // time-out lasts; one with an effect is reported, for the monitor layer to decide (the
  // monitor may have begun to act on it).
  ergometer.backOff(slot);
  if (!readsOnly(command, length)) {
    log("not ready for a command with an effect; not sent again");
    return kUsbNotReady;
  }
  if (*slot.backoffUntil >= *deadline) {
    log("not ready within " + std::to_string(replyTimeout.count()) + " ms");
    return kUsbNotReady;
  }
  return std::nullopt;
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
  // Under mutex_ alone: a slot's listed fields change under mutex_ (its open state is an
  // atomic), so listing never waits for an exchange, nor for the threads that take their
  // units' locks one exchange after another.
  for (const auto& slot : slots_) {
    AttachedMonitor m;
    m.unit = slot->unit;
    m.model = slot->model;
    m.serialNumber = slot->info.serialNumber;
    m.path = slot->info.path;
    m.present = slot->present;
    m.open = slot->isOpen.load();
    m.problem = slot->problem;
    m.openCode = slot->openCode;
    list.push_back(m);
  }
  return list;
}

}  // namespace kelvane::usb
