// kelvane --list-monitors' listing over a fake HID bus.
#include <gtest/gtest.h>

#include <sstream>

#include "sdk/usb/monitor_listing.h"
#include "sdk/usb/usb_ergometer.h"
#include "tests/support/fake_hid_bus.h"

namespace kelvane::test {
namespace {

TEST(MonitorListing, NamesEachMonitorWithSerialPathAndWhetherItOpens) {
  FakeHidBus bus;
  bus.addMonitor(5, "430000007", [](const Bytes&) { return Bytes{}; });
  const int denied = bus.addMonitor(3, "300000042", [](const Bytes&) { return Bytes{}; });
  bus.refuseOpen(denied, usb::HidOpenFailure::PermissionDenied);
  const int held = bus.addMonitor(5, "430000009", [](const Bytes&) { return Bytes{}; });
  bus.refuseOpen(held, usb::HidOpenFailure::InUse);
  usb::HidDeviceInfo other;
  other.vendorId = usb::kVendorId;
  other.productId = 0x0042;
  other.product = "Logbook reader";
  bus.addDevice(other);
  std::ostringstream out;
  EXPECT_EQ(usb::listMonitors(bus, out), 0);
  EXPECT_EQ(out.str(),
            "PM3  serial 300000042  /dev/fakehid1.0  cannot be opened: permission denied. Install "
            "the udev rule 70-kelvane-ergometer.rules to let desktop users open the monitors (see "
            "the README) (Failed to open a device with path '/dev/fakehid1.0': refused by the "
            "test) (code -10405)\n"
            "PM5  serial 430000007  /dev/fakehid0.0  can be opened\n"
            "PM5  serial 430000009  /dev/fakehid2.0  cannot be opened: in use by another program "
            "(Failed to open a device with path '/dev/fakehid2.0': refused by the test) (code "
            "-10406)\n"
            "USB: device 0x0042 \"Logbook reader\" at /dev/fakehid3.0 is not a known performance "
            "monitor; left alone\n");
}

TEST(MonitorListing, SaysSoWhenThereIsNoMonitorOrNoHidLibrary) {
  FakeHidBus empty;
  std::ostringstream none;
  EXPECT_EQ(usb::listMonitors(empty, none), 0);
  EXPECT_EQ(none.str(), "No performance monitor found on USB (vendor id 17a4).\n");
  FakeHidBus broken;
  broken.startFails = true;
  std::ostringstream failed;
  EXPECT_EQ(usb::listMonitors(broken, failed), 1);
  EXPECT_EQ(failed.str(), "kelvane: The HID library did not start (the fake bus does not start)\n");
}

}  // namespace
}  // namespace kelvane::test
