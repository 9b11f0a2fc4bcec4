// The claim on a monitor's node (Linux): a second claim, as a second Kelvane program would
// make, is refused as "in use" until the first lets go. Shown on a plain file, which takes
// the same advisory lock as a hidraw node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sdk/usb/hidapi_transport.h"

namespace kelvane::test {
namespace {

using usb::HidOpenError;
using usb::HidOpenFailure;

TEST(DeviceClaim, OneProgramAtATimeAndTheReasonWhenTheNodeCannotBeOpened) {
  char folder[] = "/tmp/kelvane-claim-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string node = std::string(folder) + "/hidraw0";
  std::ofstream(node).put('\0');

  HidOpenError error;
  auto first = usb::claimDevice(node, &error);
  ASSERT_TRUE(first) << error.text;
  auto second = usb::claimDevice(node, &error);
  EXPECT_FALSE(second);
  EXPECT_EQ(error.failure, HidOpenFailure::InUse);
  EXPECT_NE(error.text.find("another Kelvane program"), std::string::npos) << error.text;
  first.reset();
  EXPECT_TRUE(usb::claimDevice(node, &error)) << error.text;

  EXPECT_FALSE(usb::claimDevice(std::string(folder) + "/hidraw9", &error));
  EXPECT_EQ(error.failure, HidOpenFailure::NotFound);
  if (geteuid() != 0) {  // root opens any node
    ASSERT_EQ(chmod(node.c_str(), 0400), 0);
    EXPECT_FALSE(usb::claimDevice(node, &error));
    EXPECT_EQ(error.failure, HidOpenFailure::PermissionDenied);
  }
  std::remove(node.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace kelvane::test
