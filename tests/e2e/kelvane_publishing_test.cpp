// The real console program publishing to a real mosquitto broker: options, the log lines,
// the broker's last will when the program is killed, a refused login.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/mosquitto_broker.h"

namespace kelvane {
namespace {

using test::KelvaneProcess;
using test::MosquittoBroker;
using test::MqttSubscriber;
using test::readFile;
using test::waitUntil;

constexpr const char* kSecret = "0123456789abcdefghijABCDEFGHIJ";
constexpr const char* kPassword = "correct-horse-7";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class KelvanePublishing : public ::testing::Test {
 protected:
  std::string log() const { return readFile(temporary / "Kelvane.Log").value_or(""); }
  bool logHolds(const std::string& part) {
    return waitUntil([&] { return contains(log(), part); });
  }
  std::unique_ptr<KelvaneProcess> start(std::vector<std::string> arguments,
                                        std::optional<std::string> password = std::nullopt) {
    arguments.insert(arguments.end(),
                     {"--port", std::to_string(test::freeLoopbackPort()), "--simulate", "start=0"});
    return std::make_unique<KelvaneProcess>(
        arguments, KelvaneProcess::Environment{{"TMPDIR", temporary.path()},
                                               {"XDG_CONFIG_HOME", config.path()},
                                               {"XDG_RUNTIME_DIR", std::nullopt},
                                               {"DISPLAY", std::nullopt},
                                               {"KELVANE_SUMMARY_SECRET", kSecret},
                                               {"KELVANE_MQTT_PASSWORD", password}});
  }
  void writeSetting(const std::string& name, const std::string& value) {
    std::filesystem::create_directories(config / "Morwen/Kelvane");
    test::writeFile(config / ("Morwen/Kelvane/" + name), value);
  }

  test::TemporaryTestFolder temporary;
  test::TemporaryTestFolder config;
};

TEST_F(KelvanePublishing, KilledTheProgramIsMarkedOfflineByTheBroker) {
  MosquittoBroker broker;
  MqttSubscriber board(broker.port(), "kelvane/#");
  auto program = start({"--mqtt", broker.address(), "--station", "erg1"});
  ASSERT_TRUE(logHolds("MQTT broker " + broker.address() + " reached")) << log();
  ASSERT_TRUE(board.waitFor("kelvane/erg1/status", [](const MqttSubscriber::Message& m) {
    return m.payload == R"({"monitors":1,"status":"online","version":"0.5"})";
  })) << log();
  ASSERT_TRUE(board.waitFor("kelvane/erg1/0/StrokeDataUpdate")) << log();

  program->signal(SIGKILL);
  EXPECT_EQ(program->waitForExit(), 128 + SIGKILL);
  EXPECT_TRUE(board.waitFor("kelvane/erg1/status", [](const MqttSubscriber::Message& m) {
    return m.payload == R"({"status":"offline"})";
  }));
  MqttSubscriber late(broker.port(), "kelvane/erg1/status");
  auto status = late.waitFor("kelvane/erg1/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->retained);
  EXPECT_EQ(status->payload, R"({"status":"offline"})");
}

TEST_F(KelvanePublishing, AWrongPasswordIsReportedAndNeverWritten) {
  MosquittoBroker::Options options;
  options.users = {{"coach", kPassword}, {"board", "board-pass"}};
  MosquittoBroker broker(options);
  writeSetting("mqttBroker", broker.address());
  writeSetting("mqttStation", "erg2");
  writeSetting("mqttUser", "coach");
  auto program = start({}, std::string("not-") + kPassword);
  ASSERT_TRUE(logHolds("refused the connection: Connection Refused: not authorised")) << log();
  EXPECT_TRUE(contains(log(), "check the MQTT user name and password"));
  EXPECT_TRUE(program->running()) << "a refused login does not stop the server";
  program->signal(SIGTERM);
  program->waitForExit();
  for (const std::string& text : {log(), program->standardError(), program->standardOutput()}) {
    EXPECT_FALSE(contains(text, kPassword)) << text;
  }

  // The right one, from the setting this time.
  writeSetting("mqttPassword", kPassword);
  MqttSubscriber board(broker.port(), "kelvane/#", "board", "board-pass");
  auto again = start({});
  EXPECT_TRUE(logHolds(" reached")) << log();
  EXPECT_TRUE(board.waitFor("kelvane/erg2/0/StrokeDataUpdate")) << log();
  EXPECT_FALSE(contains(log(), kPassword));
}

TEST_F(KelvanePublishing, ABrokerThatIsNotThereDoesNotStopTheProgram) {
  const std::uint16_t nobody = test::freeLoopbackPort();
  auto program = start({"--mqtt", "127.0.0.1:" + std::to_string(nobody)});
  ASSERT_TRUE(logHolds("MQTT broker 127.0.0.1:" + std::to_string(nobody) + " not reached"))
      << log();
  ASSERT_TRUE(logHolds("Starting pm 3 server on port")) << log();
  EXPECT_TRUE(program->running());
}

TEST_F(KelvanePublishing, BadOptionsAreRefusedBeforeAnythingStarts) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--mqtt", "broker:0"}, "--mqtt"},
      {{"--mqtt", ""}, "--mqtt"},
      {{"--mqtt", "b", "--station", "a/b"}, "--station"},
      {{"--station", "pc#"}, "--station"}};
  for (const auto& [arguments, option] : cases) {
    auto program = start(arguments);
    EXPECT_EQ(program->waitForExit(), 2) << arguments[1];
    EXPECT_TRUE(contains(program->standardError(), std::string("kelvane: ") + option))
        << program->standardError();
  }
  // A station without a broker is a start-up error: nothing would use it.
  auto program = start({"--station", "pc1"});
  EXPECT_EQ(program->waitForExit(), 1);
  EXPECT_TRUE(contains(program->standardError(), "--mqtt")) << program->standardError();
}

}  // namespace
}  // namespace kelvane
