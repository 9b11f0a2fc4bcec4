// The program takes finished workouts where the settings say: the server uploads each one it
// closes to a loopback stand-in of intervals.icu and copies it into the sync folder, /workouts
// shows each one's upload state, and the upload action takes only Kelvane's own pages;
// --upload does one by hand, never twice. The API key is never in the log, the answers,
// --help or an error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fake_intervals.h"
#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/workout_test_support.h"
#include "workouts/workout_folder.h"

namespace kelvane::test {
namespace {

constexpr const char* kAthlete = "i4711";
constexpr const char* kKey = "Kx7sQ2mUpLoAdKeY9z";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One HTTP/1.1 request on a fresh connection, with no body; the whole answer.
std::string http(std::uint16_t port, const std::string& method, const std::string& path,
                 const std::string& extraHeaders = "") {
  return loopbackHttpRequest(port, method, path, "localhost",
                             "Content-Length: 0\r\n" + extraHeaders);
}

class WorkoutUploadProgram : public ::testing::Test {
 protected:
  KelvaneProcess::Environment environment() const {
    return {{"TMPDIR", temporary.path()},
            {"XDG_CONFIG_HOME", config.path()},
            {"XDG_DATA_HOME", data.path()},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"KELVANE_SUMMARY_SECRET", "0123456789abcdefghijABCDEFGHIJ"}};
  }
  std::string folder() const { return data.path() + "/Morwen/Kelvane/workouts"; }
  void setting(const std::string& name, const std::string& value) {
    const std::string settings = config.path() + "/Morwen/Kelvane";
    std::filesystem::create_directories(settings);
    writeFile(settings + "/" + name, value);
    ::chmod((settings + "/" + name).c_str(), 0600);
  }
  void uploadTo(const FakeIntervals& service, const std::string& key = kKey) {
    setting("intervalsAthleteId", kAthlete);
    setting("intervalsApiKey", key);
    setting("intervalsUrl", service.url());
  }
  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run run(const std::vector<std::string>& arguments) {
    KelvaneProcess process(arguments, environment());
    const std::optional<int> exit = process.waitForExit();
    return {exit.value_or(-1), process.standardOutput(), process.standardError()};
  }

  TempFolder temporary, config, data, sync;
};

TEST_F(WorkoutUploadProgram, TheServerUploadsAndCopiesEachWorkoutItClosesAndListsItsState) {
  FakeIntervals service(kAthlete, kKey);
  uploadTo(service);
  setting("workoutSyncFolder", sync.path());
  const std::uint16_t port = freeLoopbackPort();
  KelvaneProcess server(
      {"--port", std::to_string(port), "--simulate", "workout=100m,start=1,rest=600,pace=1:30"},
      environment());
  ASSERT_TRUE(waitUntil([&] { return service.uploads().size() == 1; }, std::chrono::seconds(60)))
      << readFile(temporary.path() + "/Kelvane.Log");
  const auto uploads = service.uploads();
  EXPECT_TRUE(uploads[0].wholeFit);
  const std::string id = uploads[0].externalId.substr(std::string("kelvane-").size());
  ASSERT_TRUE(waitUntil(
      [&] { return contains(http(port, "GET", "/workouts"), "\"upload\":\"uploaded\""); }));
  EXPECT_TRUE(std::filesystem::exists(sync.path() + "/kelvane-" + id + ".fit"));

  // The upload action: only a marked request of Kelvane's own page, and never twice.
  EXPECT_TRUE(contains(http(port, "POST", "/workouts/" + id + "/upload"), "HTTP/1.1 403"));
  const std::string again =
      http(port, "POST", "/workouts/" + id + "/upload", "X-Kelvane-Request: upload\r\n");
  EXPECT_TRUE(contains(again, "HTTP/1.1 409")) << again;
  EXPECT_TRUE(contains(again, "already uploaded")) << again;
  EXPECT_TRUE(contains(http(port, "GET", "/workouts/" + id + "/upload"), "HTTP/1.1 405"));
  EXPECT_EQ(service.uploads().size(), 1u);
  // TMPDIR/Kelvane.Log: the log, where standard output goes.
  const std::string log = readFile(temporary.path() + "/Kelvane.Log") + server.standardOutput();
  EXPECT_TRUE(contains(log, "Upload: each finished workout to intervals.icu, athlete i4711"))
      << log;
  EXPECT_FALSE(contains(log, kKey));
  EXPECT_FALSE(contains(http(port, "GET", "/workouts"), kKey));
}

TEST_F(WorkoutUploadProgram, UploadByHandSendsAWorkoutOnceAndARefusedKeySaysSoWithoutTheKey) {
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder());
  FakeIntervals service(kAthlete, kKey);
  uploadTo(service);
  const Run first = run({"--upload", "latest"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(contains(first.out, "uploaded to intervals.icu (activity i1001)")) << first.out;
  const Run second = run({"--upload", "latest"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(contains(second.out, "is uploaded already")) << second.out;
  EXPECT_EQ(service.uploads().size(), 1u);

  rowIntoLog("workout=100m,start=1,rest=600", 60, folder());
  uploadTo(service, "a-wrong-key-of-mine");
  const Run refused = run({"--upload", "latest"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "refused the API key (HTTP 401)")) << refused.err;
  setting("intervalsApiKey", "has a space");
  const Run malformed = run({"--upload", "latest"});
  EXPECT_EQ(malformed.status, 1);
  EXPECT_TRUE(contains(malformed.err, "intervalsApiKey")) << malformed.err;
  const Run help = run({"--help"});
  for (const Run* r : {&first, &second, &refused, &malformed, &help}) {
    for (const char* key : {kKey, "a-wrong-key-of-mine", "has a space"}) {
      EXPECT_FALSE(contains(r->out + r->err, key)) << key;
    }
  }
  EXPECT_EQ(run({"--upload", "20990101-000000-0"}).status, 1);
}

}  // namespace
}  // namespace kelvane::test
