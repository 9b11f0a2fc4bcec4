// BlueZ's own example GATT server and advertisement (Debian's bluez-test-scripts) against
// the fake BlueZ: what real bluetoothd accepts, the fake accepts too, so a test of ours that
// passes on the fake fails only where bluetoothd would.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/fake_bluez.h"
#include "tests/support/private_dbus.h"

extern char** environ;

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

const std::string kExamples = "/usr/share/doc/bluez-test-scripts/examples/";

// Debian's own interpreter, the one python3-dbus and python3-gi are installed for (a python3
// earlier on the PATH may lack them).
const char* kDebianPython = "/usr/bin/python3";

// One of the examples, run with Debian's python3 on the private bus (DBUS_SYSTEM_BUS_ADDRESS), its
// output kept in a file; killed at the end unless it ended.
class Example {
 public:
  Example(const std::string& name, std::vector<std::string> arguments = {})
      : output_(std::filesystem::temp_directory_path() /
                ("kelvane-" + name + "-" + std::to_string(::getpid()) + ".out")) {
    std::vector<std::string> words = {"python3", "-u", kExamples + name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, kDebianPython, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Example() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(output_, ignored);
  }

  bool started() const { return pid_ > 0; }
  // Waits for the example to end; its exit status, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  std::string output() const {
    std::ifstream in(output_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

bool examplesInstalled() {
  return std::filesystem::exists(kExamples + "example-gatt-server");
}

TEST(BluezExamples, TheExampleGattServerIsRegisteredNotifiesAndTakesWrites) {
  ASSERT_TRUE(examplesInstalled()) << "bluez-test-scripts is missing: run scripts/setup test";
  PrivateDbus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  FakeBluez fake(bus.address());
  ASSERT_TRUE(fake.running()) << fake.log();
  Example server("example-gatt-server");
  ASSERT_TRUE(server.started());
  const std::optional<FakeApplication> app = fake.waitForApplication(20s);
  ASSERT_TRUE(app) << fake.log() << server.output();
  EXPECT_TRUE(fake.refusals().empty());
  // Its heart rate, battery and test services, every characteristic read back.
  EXPECT_EQ(app->services.size(), 3u);
  EXPECT_GE(app->characteristics.size(), 6u);

  const std::string heartRate = "00002a37-0000-1000-8000-00805f9b34fb";
  ASSERT_EQ(fake.startNotify(heartRate, 10s), "");
  EXPECT_TRUE(fake.waitForValues(
      heartRate, [](const auto& v) { return !v.empty(); }, 10s))
      << server.output();
  EXPECT_EQ(fake.readValue("00002a38-0000-1000-8000-00805f9b34fb", 10s), Bytes{0x01});
  // Its control point takes 1 (reset the energy expended) with bluetoothd's options, and
  // refuses anything else with the documented error name.
  const std::string controlPoint = "00002a39-0000-1000-8000-00805f9b34fb";
  EXPECT_EQ(fake.writeValue(controlPoint, {0x01}, kPhoneDevice, 10s), "");
  EXPECT_EQ(fake.writeValue(controlPoint, {0x02}, kPhoneDevice, 10s), "org.bluez.Error.Failed");
  EXPECT_EQ(fake.writeValue(controlPoint, {0x01, 0x02}, kPhoneDevice, 10s),
            "org.bluez.Error.InvalidValueLength");
}

TEST(BluezExamples, TheExampleAdvertisementIsRegisteredAndUnregistered) {
  ASSERT_TRUE(examplesInstalled()) << "bluez-test-scripts is missing: run scripts/setup test";
  PrivateDbus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  FakeBluez fake(bus.address());
  Example advertiser("example-advertisement", {"--timeout", "1"});
  ASSERT_TRUE(advertiser.started());
  const std::optional<FakeAdvertisement> ad = fake.waitForAdvertisement(20s);
  ASSERT_TRUE(ad) << fake.log() << advertiser.output();
  EXPECT_TRUE(fake.refusals().empty());
  EXPECT_EQ(ad->type, "peripheral");
  EXPECT_EQ(ad->localName, "TestAdvertisement");
  EXPECT_EQ(ad->serviceUuids, (std::vector<std::string>{"180D", "180F"}));
  EXPECT_EQ(ad->serviceData.at("9999"), (Bytes{0x00, 0x01, 0x02, 0x03, 0x04}));
  // Exactly full with its tx power: a legacy advertisement of 31 bytes.
  EXPECT_EQ(ad->advertisingBytes, 31u);
  EXPECT_EQ(advertiser.wait(20s), 0) << advertiser.output();
  const std::string output = advertiser.output();
  EXPECT_NE(output.find("Advertisement registered"), std::string::npos) << output;
  EXPECT_NE(output.find("Advertisement unregistered"), std::string::npos) << output;
}

// The same advertisement on a discoverable adapter (3 bytes of flags) no longer fits, and
// the fake refuses it as bluetoothd does: the length rule is bluetoothd's, not a guess.
TEST(BluezExamples, TheExampleAdvertisementDoesNotFitBesideTheDiscoverableFlags) {
  ASSERT_TRUE(examplesInstalled()) << "bluez-test-scripts is missing: run scripts/setup test";
  PrivateDbus bus;
  FakeBluezOptions discoverable;
  discoverable.discoverable = true;
  FakeBluez fake(bus.address(), discoverable);
  Example advertiser("example-advertisement", {"--timeout", "1"});
  // It then unregisters what was never registered: DoesNotExist ends it with a traceback.
  EXPECT_NE(advertiser.wait(20s), -1) << advertiser.output();
  EXPECT_NE(advertiser.output().find(
                "Failed to register advertisement: org.bluez.Error.Failed: Failed to parse "
                "advertisement."),
            std::string::npos)
      << advertiser.output() << fake.log();
  EXPECT_NE(advertiser.output().find("org.bluez.Error.DoesNotExist"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::test
