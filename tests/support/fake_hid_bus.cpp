#include "tests/support/fake_hid_bus.h"

#include <algorithm>
#include <thread>

#include "sdk/csafe_protocol.h"
#include "sdk/usb/csafe_frame.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane::test {

namespace {
using SteadyClock = std::chrono::steady_clock;

// One input report waiting in a monitor's queue, readable from readyAt on.
struct Input {
  Bytes report;
  SteadyClock::time_point readyAt;
};
}  // namespace

struct FakeHidBus::Monitor {
  int index = 0;
  usb::HidDeviceInfo info;
  bool plugged = true;
  int generation = 0;  // bumped by an unplug: handles of an older generation are dead
  usb::HidOpenFailure refuse = usb::HidOpenFailure::None;
  MonitorAnswer answer;  // empty: answers nothing (not a monitor)
  MonitorFault fault = MonitorFault::None;
  int faultCount = 0;  // requests the fault still applies to; 0 with a fault: all
  std::deque<Input> input;
  std::vector<Bytes> lateReply;  // arrives when the read that waits for it gives up
  std::vector<Written> written;
  bool toggle = false;
  int opens = 0;
  int badWrites = 0;
  bool listedTwice = false;
  std::optional<SteadyClock::time_point> faultUntil;  // fault applies to every request until
  bool toggleStuck = false;
  std::uint8_t staleStatusAtOpen = 0;  // bits 4-5 of the first reply after the next open
  bool freshlyOpened = false;
};

// An open handle on one monitor, for one generation of it.
class FakeHidHandle : public usb::HidDevice {
 public:
  FakeHidHandle(FakeHidBus* bus, FakeHidBus::Monitor* monitor, int generation)
      : bus_(bus), monitor_(monitor), generation_(generation) {}
  int write(const std::uint8_t* report, std::size_t length, int timeoutMs) override {
    return bus_->write(*monitor_, generation_, report, length, timeoutMs);
  }
  int read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return bus_->read(*monitor_, generation_, buffer, capacity, timeoutMs);
  }

 private:
  FakeHidBus* bus_;
  FakeHidBus::Monitor* monitor_;
  int generation_;
};

namespace {

std::string pathFor(int index, int generation) {
  return "/dev/fakehid" + std::to_string(index) + "." + std::to_string(generation);
}

// Drops the top-level commands without data (code 0x80 and above, count 0) that the
// simulated ergometer answers with their code: a monitor answers them with nothing.
Bytes asMonitorReply(const std::uint32_t* elements, std::size_t length) {
  Bytes out;
  for (std::size_t i = 0; i < length;) {
    const auto code = static_cast<std::uint8_t>(elements[i]);
    const std::size_t count = i + 1 < length ? elements[i + 1] : 0;
    const std::size_t end = std::min(length, i + 2 + count);
    if (!(code >= 0x80 && count == 0)) {
      for (std::size_t j = i; j < end; ++j) out.push_back(static_cast<std::uint8_t>(elements[j]));
    }
    i = end;
  }
  return out;
}

}  // namespace

MonitorAnswer simulatedAnswer(sim::SimulatedErgometer& ergometer, std::uint16_t simAddress) {
  return [&ergometer, simAddress](const Bytes& command) -> std::optional<Bytes> {
    std::uint32_t elements[64];
    const std::size_t n = std::min<std::size_t>(command.size(), 64);
    std::copy_n(command.begin(), n, elements);
    std::uint32_t reply[64] = {};
    std::uint16_t replyLength = 64;
    const std::int16_t result = ergometer.csafeCommand(simAddress, static_cast<std::uint16_t>(n),
                                                       elements, &replyLength, reply);
    if (result != 0) return std::nullopt;  // an unplugged simulated unit: silence
    return asMonitorReply(reply, replyLength);
  };
}

void simDiscover(sim::SimulatedErgometer& ergometer) {
  ergometer.ddiInit();
  ergometer.csafeInitProtocol(1000);
  for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
    std::uint16_t count = 0;
    ergometer.discoverPm3s(csafe::productNameOf(model).c_str(), 0, &count);
  }
}

FakeHidBus::FakeHidBus(FakeBusOptions options) : options_(options), epoch_(SteadyClock::now()) {}
FakeHidBus::~FakeHidBus() = default;

int FakeHidBus::addMonitor(int model, const std::string& serial, MonitorAnswer answer) {
  usb::HidDeviceInfo info;
  info.vendorId = usb::kVendorId;
  info.productId = static_cast<std::uint16_t>(model == 3 ? 1 : model == 4 ? 2 : 0x0A);
  info.serialNumber = serial;
  info.manufacturer = "Concept2";
  info.product = csafe::productNameOf(model);
  const int index = addDevice(info);
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_[static_cast<std::size_t>(index)]->answer = std::move(answer);
  return index;
}

int FakeHidBus::addDevice(usb::HidDeviceInfo info) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto monitor = std::make_unique<Monitor>();
  monitor->index = static_cast<int>(monitors_.size());
  monitor->info = std::move(info);
  monitor->info.path = pathFor(monitor->index, 0);
  monitors_.push_back(std::move(monitor));
  return monitors_.back()->index;
}

void FakeHidBus::unplug(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Monitor& m = *monitors_.at(static_cast<std::size_t>(index));
  m.plugged = false;
  ++m.generation;
  m.input.clear();
  m.lateReply.clear();
  inputArrived_.notify_all();
}

void FakeHidBus::replug(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Monitor& m = *monitors_.at(static_cast<std::size_t>(index));
  if (m.plugged) ++m.generation;
  m.plugged = true;
  m.info.path = pathFor(index, m.generation);
}

void FakeHidBus::refuseOpen(int index, usb::HidOpenFailure failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.at(static_cast<std::size_t>(index))->refuse = failure;
}

void FakeHidBus::listTwice(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.at(static_cast<std::size_t>(index))->listedTwice = true;
}

void FakeHidBus::setFault(int index, MonitorFault fault, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  Monitor& m = *monitors_.at(static_cast<std::size_t>(index));
  m.fault = fault;
  m.faultCount = count;
}

void FakeHidBus::setFaultFor(int index, MonitorFault fault, std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  Monitor& m = *monitors_.at(static_cast<std::size_t>(index));
  m.fault = fault;
  m.faultCount = 0;
  m.faultUntil = SteadyClock::now() + duration;
}

void FakeHidBus::setToggleStuck(int index, bool stuck) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.at(static_cast<std::size_t>(index))->toggleStuck = stuck;
}

void FakeHidBus::setStaleStatusAtOpen(int index, std::uint8_t frameStatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.at(static_cast<std::size_t>(index))->staleStatusAtOpen = frameStatus & 0x03;
}

void FakeHidBus::queueInput(int index, Bytes report) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.at(static_cast<std::size_t>(index))
      ->input.push_back(Input{std::move(report), SteadyClock::now()});
  inputArrived_.notify_all();
}

Bytes FakeHidBus::replyReport(const Bytes& contents) {
  usb::FrameBytes frame;
  if (!usb::buildFrame(contents.data(), contents.size(), &frame)) return {};
  // The monitors' input reports, smallest first: ids 1, 4 and 2.
  const std::pair<std::uint8_t, std::size_t> reports[] = {{1, 20}, {4, 62}, {2, 120}};
  for (const auto& [id, size] : reports) {
    if (frame.length > size) continue;
    Bytes report(1 + size, 0);
    report[0] = id;
    std::copy_n(frame.bytes, frame.length, report.begin() + 1);
    return report;
  }
  return {};
}

std::vector<Bytes> FakeHidBus::replyReports(const Bytes& contents, std::size_t payloadBytes) {
  if (payloadBytes == 0) return {replyReport(contents)};
  usb::FrameBytes frame;
  if (!usb::buildFrame(contents.data(), contents.size(), &frame)) return {};
  // Report 1 carries 20 bytes, report 2 120: the id of the report that size is.
  const std::uint8_t id = payloadBytes <= 20 ? 1 : payloadBytes <= 62 ? 4 : 2;
  std::vector<Bytes> reports;
  for (std::size_t at = 0; at < frame.length; at += payloadBytes) {
    Bytes report(1 + payloadBytes, 0);
    report[0] = id;
    const std::size_t n = std::min(payloadBytes, frame.length - at);
    std::copy_n(frame.bytes + at, n, report.begin() + 1);
    reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<FakeHidBus::Written> FakeHidBus::written(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitors_.at(static_cast<std::size_t>(index))->written;
}

std::string FakeHidBus::pathOf(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitors_.at(static_cast<std::size_t>(index))->info.path;
}

int FakeHidBus::openCount(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitors_.at(static_cast<std::size_t>(index))->opens;
}

int FakeHidBus::badWrites(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitors_.at(static_cast<std::size_t>(index))->badWrites;
}

int FakeHidBus::enumerations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enumerations_;
}

SteadyClock::time_point FakeHidBus::nextPoll(SteadyClock::time_point after,
                                             std::chrono::microseconds interval) const {
  if (interval.count() <= 0) return after;
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(after - epoch_);
  return epoch_ + (since / interval + 1) * interval;
}

bool FakeHidBus::start(std::string* error) {
  if (startFails) *error = "the fake bus does not start";
  return !startFails;
}

std::vector<usb::HidDeviceInfo> FakeHidBus::enumerate(std::uint16_t vendorId) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++enumerations_;
  std::vector<usb::HidDeviceInfo> found;
  for (const auto& m : monitors_) {
    if (!m->plugged || m->info.vendorId != vendorId) continue;
    if (m->listedTwice) {
      // The entry without serial number first, so that the order does not hide it.
      found.push_back(m->info);
      found.back().serialNumber.clear();
    }
    found.push_back(m->info);
  }
  return found;
}

std::unique_ptr<usb::HidDevice> FakeHidBus::open(const std::string& path,
                                                 usb::HidOpenError* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : monitors_) {
    if (!m->plugged || m->info.path != path) continue;
    if (m->refuse != usb::HidOpenFailure::None) {
      error->failure = m->refuse;
      error->text = "Failed to open a device with path '" + path + "': refused by the test";
      return nullptr;
    }
    ++m->opens;
    m->freshlyOpened = true;
    *error = usb::HidOpenError{};
    return std::make_unique<FakeHidHandle>(this, m.get(), m->generation);
  }
  error->failure = usb::HidOpenFailure::NotFound;
  error->text = "No such device";
  return nullptr;
}

int FakeHidBus::write(Monitor& m, int generation, const std::uint8_t* report, std::size_t length,
                      int timeoutMs) {
  {
    // A monitor that does not take reports: the transfer never completes, and the write
    // gives up at its time-out.
    std::unique_lock<std::mutex> lock(mutex_);
    if (m.faultUntil && SteadyClock::now() >= *m.faultUntil) {
      m.fault = MonitorFault::None;
      m.faultUntil.reset();
    }
    if (m.fault == MonitorFault::WriteBlocks) {
      if (m.faultCount > 0 && --m.faultCount == 0) m.fault = MonitorFault::None;
      const auto until = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
      inputArrived_.wait_until(lock, until,
                               [&] { return !m.plugged || m.generation != generation; });
      return m.plugged && m.generation == generation ? 0 : -1;
    }
  }
  // hidapi's Windows back end pads a short report to the longest output report and fails a
  // longer one; hidraw passes the bytes as they are.
  Bytes bytes(report, report + length);
  constexpr std::size_t kLongestOutputReport = 121;
  if (options_.windowsReads) {
    if (length > kLongestOutputReport) return -1;
    bytes.resize(kLongestOutputReport, 0);
  }
  // The interrupt OUT transfer completes when the host next polls the endpoint.
  if (options_.outPoll.count() > 0) {
    std::this_thread::sleep_until(nextPoll(SteadyClock::now(), options_.outPoll));
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!m.plugged || m.generation != generation) return -1;
  const int result = static_cast<int>(bytes.size());
  usb::FrameContents request;
  const bool readable =
      usb::readFrame(bytes.data(), bytes.size(), &request) == usb::FrameError::None;
  Written record;
  record.report = bytes;
  record.command.assign(request.bytes, request.bytes + request.length);
  record.when = SteadyClock::now();
  m.written.push_back(record);
  if (!m.answer) return result;
  if (options_.exactWriteLengths) {
    // A report must be one of the monitor's output reports, whole: id 1 of 21 bytes or id 2
    // of 121. Anything else never reaches the monitor's CSAFE layer. (On Windows the HID
    // driver sends the report id's own length out of the padded buffer.)
    const bool whole = bytes.empty()           ? false
                       : options_.windowsReads ? (bytes[0] == 1 || bytes[0] == 2)
                                               : (bytes[0] == 1 && bytes.size() == 21) ||
                                                     (bytes[0] == 2 && bytes.size() == 121);
    if (!whole) {
      ++m.badWrites;
      return result;
    }
  }

  MonitorFault fault = MonitorFault::None;
  if (m.fault != MonitorFault::None) {
    fault = m.fault;
    if (m.faultCount > 0 && --m.faultCount == 0) m.fault = MonitorFault::None;
  }
  if (fault == MonitorFault::Silent) return result;

  std::uint8_t status = 0x05;  // in use
  Bytes contents;
  if (!readable || fault == MonitorFault::Bad) {
    status |= 0x20;  // the frame arrived bad
  } else if (fault == MonitorFault::Rejected) {
    status |= 0x10;
  } else if (fault == MonitorFault::NotReady) {
    status |= 0x30;
  } else {
    // The toggle bit changes with each frame the monitor accepts (unless it is stuck).
    if (!m.toggleStuck) m.toggle = !m.toggle;
    if (m.freshlyOpened && m.staleStatusAtOpen != 0) {
      status |= static_cast<std::uint8_t>(m.staleStatusAtOpen << 4);
    }
    // The answer runs under the bus's lock; a simulated ergometer never calls back.
    std::optional<Bytes> answer = m.answer(record.command);
    if (!answer) return result;
    contents = std::move(*answer);
  }
  m.freshlyOpened = false;
  if (fault == MonitorFault::FlagsBefore) status |= 0x10;
  if (m.toggle) status |= 0x80;
  contents.insert(contents.begin(), status);
  sendReply(m, contents, fault, record.when + options_.answerTime);
  return result;
}

void FakeHidBus::sendReply(Monitor& m, const Bytes& contents, MonitorFault fault,
                           SteadyClock::time_point answered) {
  std::vector<Bytes> reports = replyReports(contents, options_.replyReportPayload);
  if (fault == MonitorFault::Incomplete) {
    // Cut before the checksum and the stop flag, the rest zero padding; the reports after
    // the cut are never sent.
    Bytes& last = reports.back();
    const auto stop = std::find(last.begin() + 1, last.end(), csafe::kFrameStop);
    if (stop - last.begin() >= 2) {
      std::fill(stop - 1, last.end(), 0);
    } else {
      reports.pop_back();
    }
  } else if (fault == MonitorFault::Garbled) {
    reports.front()[2] ^= 0x01;  // the status byte: the checksum no longer holds
  }
  SteadyClock::time_point at = nextPoll(answered, options_.inPoll);
  if (fault == MonitorFault::StaleFirst) {
    const std::uint8_t status = contents[0];
    m.input.push_back(Input{replyReport({status, 0x1A, 0x03, 0xBF, 0x01, 0x02}), at});
    at += options_.inPoll;
  }
  if (fault == MonitorFault::Late) {
    m.lateReply = std::move(reports);
    return;
  }
  const std::vector<Bytes> copy = fault == MonitorFault::Duplicate ? reports : std::vector<Bytes>{};
  for (Bytes& report : reports) {
    m.input.push_back(Input{std::move(report), at});
    at += options_.inPoll;
  }
  for (const Bytes& report : copy) {
    m.input.push_back(Input{report, at});
    at += options_.inPoll;
  }
  inputArrived_.notify_all();
}

int FakeHidBus::read(Monitor& m, int generation, std::uint8_t* buffer, std::size_t capacity,
                     int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  const auto gone = [&] { return !m.plugged || m.generation != generation; };
  for (;;) {
    if (gone()) return -1;
    const auto now = SteadyClock::now();
    if (!m.input.empty() && m.input.front().readyAt <= now) break;
    if (now >= deadline) {
      // A reply that missed its request's time-out arrives now, before the next request.
      if (timeoutMs > 0 && !m.lateReply.empty()) {
        for (Bytes& report : m.lateReply) m.input.push_back(Input{std::move(report), now});
        m.lateReply.clear();
      }
      return 0;
    }
    const auto until = m.input.empty() ? deadline : std::min(deadline, m.input.front().readyAt);
    inputArrived_.wait_until(lock, until);
  }
  Bytes report = std::move(m.input.front().report);
  m.input.pop_front();
  if (options_.windowsReads) report.resize(std::max(report.size(), options_.longestInputReport), 0);
  const std::size_t n = std::min(capacity, report.size());
  std::copy_n(report.begin(), n, buffer);
  return static_cast<int>(n);
}

}  // namespace kelvane::test
