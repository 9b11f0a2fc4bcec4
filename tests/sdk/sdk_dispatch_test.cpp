#include <gtest/gtest.h>

#include <string>

#include "sdk/pm_sdk.h"
#include "sdk/sdk_backend.h"

namespace kelvane::test {
namespace {

TEST(SdkDispatch, WithoutBackendEveryCallFailsWithOurOwnCode) {
  kelvane::ScopedSdkBackend none(nullptr);
  std::uint16_t count = 7;
  std::uint32_t command[64] = {0x1A};
  std::uint32_t reply[64] = {};
  std::uint16_t capacity = 64;
  EXPECT_EQ(tkcmdsetDDI_init(), kelvane::kNoDriverInstalled);
  EXPECT_EQ(tkcmdsetCSAFE_init_protocol(1000), kelvane::kNoDriverInstalled);
  EXPECT_EQ(tkcmdsetDDI_discover_pm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count),
            kelvane::kNoDriverInstalled);
  EXPECT_EQ(tkcmdsetCSAFE_command(0, 1, command, &capacity, reply), kelvane::kNoDriverInstalled);

  char text[256];
  text[0] = '\0';
  tkcmdsetUSB_get_error_text(kelvane::kNoDriverInstalled, text, 255);
  EXPECT_NE(std::string(text).find("driver"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvane::test
