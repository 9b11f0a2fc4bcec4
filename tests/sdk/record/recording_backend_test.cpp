// Recording: every call goes through to the serving backend and comes out as one line, with the
// header first; a file that cannot be made stops the start; a full disk ends the recording
// with one log line while the calls go on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk/record/recording_backend.h"
#include "sdk/record/recording_reader.h"
#include "sdk/sim/simulated_ergometer.h"

namespace kelvane::test {
namespace {

using namespace kelvane::record;

const char* const kPm5 = "Concept2 Performance Monitor 5 (PM5)";

RecordingHeader simHeader() {
  RecordingHeader header;
  header.program = "Kelvane 0.5";
  header.backend = "simulated ergometer";
  header.scenario = "start=0";
  header.monitors = {{0, "PM5", ""}};
  return header;
}

std::string temporaryPath(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/kelvane-record-test-" +
         std::to_string(::getpid()) + "-" + name;
}

std::string contentsOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The calls a monitor makes from start-up to its first stroke-state poll.
void firstCalls(SdkBackend& sdk) {
  EXPECT_EQ(sdk.ddiInit(), 0);
  EXPECT_EQ(sdk.csafeInitProtocol(1000), 0);
  std::uint16_t count = 0;
  EXPECT_EQ(sdk.discoverPm3s(kPm5, 0, &count), 0);
  EXPECT_EQ(count, 1u);
  std::uint32_t command[] = {0x1A, 0x01, 0xBF};
  std::uint32_t response[64] = {};
  std::uint16_t capacity = 64;
  EXPECT_EQ(sdk.csafeCommand(0, 3, command, &capacity, response), 0);
  char text[256] = "";
  sdk.errorText(-10312, text, 255);
}

TEST(Recording, WritesTheHeaderThenEveryCallWithItsTimeAndResults) {
  ManualClock clock;
  ScopedClock installed(&clock);
  sim::Scenario scenario;
  scenario.startSeconds = 0;
  sim::SimulatedErgometer ergometer(scenario);
  const std::string path = temporaryPath("calls.rec");
  std::string error;
  std::unique_ptr<RecordingBackend> recorder = startRecording(ergometer, path, simHeader(), &error);
  ASSERT_TRUE(recorder) << error;
  clock.advanceMs(250);
  firstCalls(*recorder);

  const std::string text = contentsOf(path);  // flushed as written
  EXPECT_EQ(text,
            "kelvane-recording 1\n"
            "program Kelvane 0.5\n"
            "backend simulated ergometer\n"
            "scenario start=0\n"
            "monitor 0 \"PM5\" -\n"
            "started 2024-03-05T07:00:00Z\n"
            "250000 init -> 0\n"
            "250000 protocol 1000 -> 0\n"
            "250000 discover 0 \"Concept2 Performance Monitor 5 (PM5)\" -> 0 1\n"
            "250000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 01\n"
            "250000 errortext -10312 -> 0 \"Simulated performance monitor not connected\"\n")
      << text;
  Recording read;
  EXPECT_TRUE(parseRecording(text, &read, &error)) << error;
  std::remove(path.c_str());
}

TEST(Recording, AFileThatCannotBeMadeStopsTheStartWithItsReason) {
  sim::SimulatedErgometer ergometer{sim::Scenario{}};
  std::string error;
  EXPECT_FALSE(startRecording(ergometer, "/nonexistent-folder/x.rec", simHeader(), &error));
  EXPECT_EQ(error, "cannot record to /nonexistent-folder/x.rec: No such file or directory");
  EXPECT_FALSE(startRecording(ergometer, "/dev/full", simHeader(), &error));
  EXPECT_EQ(error, "cannot record to /dev/full: No space left on device");
}

// A file with room for a few hundred bytes, then "no space left", as a full disk.
struct SmallDisk {
  std::size_t room = 300;
  static ssize_t write(void* cookie, const char*, std::size_t size) {
    auto* disk = static_cast<SmallDisk*>(cookie);
    if (size > disk->room) {
      errno = ENOSPC;
      return -1;
    }
    disk->room -= size;
    return static_cast<ssize_t>(size);
  }
};

TEST(Recording, AFullDiskIsLoggedOnceAndTheCallsGoOn) {
  sim::SimulatedErgometer ergometer{sim::Scenario{}};
  SmallDisk disk;
  std::FILE* file = fopencookie(&disk, "w", {nullptr, &SmallDisk::write, nullptr, nullptr});
  ASSERT_NE(file, nullptr);
  std::vector<std::string> log;
  RecordingBackend recorder(ergometer, file, "small.rec",
                            [&log](const std::string& line) { log.push_back(line); });
  std::string error;
  ASSERT_TRUE(recorder.writeHeader(simHeader(), &error)) << error;
  for (int i = 0; i < 20; ++i) firstCalls(recorder);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(log, std::vector<std::string>{
                     "Recording to small.rec stopped: No space left on device; serving goes on"});
}

}  // namespace
}  // namespace kelvane::test
