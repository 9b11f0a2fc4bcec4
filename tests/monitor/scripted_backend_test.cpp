// The scripted backend that the monitor and service tests stand on: it must catch a wrong
// command, inject failures where asked, replay in a cycle, and serve a data thread while the
// test thread waits and reads its record.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "base/thread.h"
#include "sdk/pm_sdk.h"
#include "tests/support/scripted_backend.h"

namespace kelvane::test {
namespace {

std::int16_t send(const Elements& command, std::uint32_t (&reply)[64]) {
  Elements copy = command;
  std::uint16_t capacity = 64;
  return tkcmdsetCSAFE_command(0, static_cast<std::uint16_t>(copy.size()), copy.data(), &capacity,
                               reply);
}

TEST(ScriptedBackend, WrongOrSurplusCommandFailsTheTestAndAnswersMismatch) {
  ScriptedBackend sdk;
  ScopedSdkBackend installed(&sdk);
  sdk.expect({0x1A, 0x01, 0xBF}, {0x1A, 3});
  std::uint32_t reply[64] = {};
  std::int16_t result = 0;

  EXPECT_NONFATAL_FAILURE(result = send({0x1A, 0x01, 0xBE}, reply),
                          "expected command {0x1A, 0x01, 0xBF} but got {0x1A, 0x01, 0xBE}");
  EXPECT_EQ(result, kScriptMismatch);
  EXPECT_EQ(sdk.remainingExchanges(), 1u) << "a mismatch uses up nothing";

  EXPECT_EQ(send({0x1A, 0x01, 0xBF}, reply), 0);
  EXPECT_NONFATAL_FAILURE(result = send({0x81}, reply), "after the script's last exchange");
  EXPECT_EQ(result, kScriptMismatch);
}

TEST(ScriptedBackend, ReplyClearsTheRestAndAnInjectedFailureWritesNone) {
  ScriptedBackend sdk;
  ScopedSdkBackend installed(&sdk);
  sdk.expect({0x81}, {7, 8});
  sdk.expect({0x81}, {9});
  sdk.failOnCall(2, -44);
  std::uint32_t reply[64];
  std::fill(std::begin(reply), std::end(reply), 0xEEu);

  EXPECT_EQ(send({0x81}, reply), 0);
  EXPECT_EQ(reply[0], 7u);
  EXPECT_EQ(reply[1], 8u);
  EXPECT_EQ(reply[2], 0u);
  EXPECT_EQ(reply[63], 0u);

  EXPECT_EQ(send({0x81}, reply), -44);
  EXPECT_EQ(reply[0], 7u);
  EXPECT_EQ(sdk.remainingExchanges(), 0u);
  const auto commands = sdk.calls(SdkCall::Command);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].result, -44);
  EXPECT_EQ(commands[1].responseCapacity, 64);
}

TEST(ScriptedBackend, CycleReplaysTheScript) {
  ScriptedBackend sdk;
  ScopedSdkBackend installed(&sdk);
  sdk.setScriptEnd(ScriptedBackend::ScriptEnd::Cycle);
  sdk.expect({0x81}, {1});
  sdk.expect({0x82}, {2});
  std::uint32_t reply[64] = {};
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(send({0x81}, reply), 0);
    EXPECT_EQ(reply[0], 1u);
    EXPECT_EQ(send({0x82}, reply), 0);
    EXPECT_EQ(reply[0], 2u);
  }
  EXPECT_EQ(sdk.remainingExchanges(), 0u);
  EXPECT_EQ(sdk.callCount(), 6u);
}

TEST(ScriptedBackend, ServesAnotherThreadWhileTheTestWaits) {
  ScriptedBackend sdk;
  ScopedSdkBackend installed(&sdk);
  for (int i = 0; i < 50; ++i) sdk.expect({0x81}, {static_cast<std::uint32_t>(i)});

  Thread dataThread([] {
    std::uint32_t reply[64] = {};
    for (int i = 0; i < 50; ++i) send({0x81}, reply);
  });
  EXPECT_TRUE(sdk.waitUntilScriptUsed(std::chrono::seconds(30)));
  dataThread.join();
  EXPECT_EQ(sdk.calls(SdkCall::Command).size(), 50u);
}

}  // namespace
}  // namespace kelvane::test
