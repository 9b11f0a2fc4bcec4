// Finished workouts delivered: uploaded to a loopback stand-in of intervals.icu that checks
// the authentication, the multipart body and the FIT in it (tests/support/fake_intervals.h),
// through a refused connection, a 429 with Retry-After and a restart, never twice, and
// stopped by a refused key; and copied whole into a sync folder that is never overwritten.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/fake_intervals.h"
#include "tests/support/free_port.h"
#include "tests/support/log_sink.h"
#include "tests/support/workout_test_support.h"
#include "upload/workout_delivery.h"

namespace kelvane::test {
namespace {

using upload::DeliverySettings;
using upload::WorkoutDelivery;

constexpr const char* kAthlete = "i4711";
constexpr const char* kKey = "6dzmsans11bsyifjxchr87oum";

// Waits up to timeoutMs for done(); whether it came.
template <typename Done>
bool eventually(Done done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A folder with one finished workout in it; its id.
std::string rowOneWorkout(const std::string& folder) {
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder);
  return workouts::WorkoutFolder(folder).files().at(0).id;
}

DeliverySettings uploadTo(const std::string& folder, const std::string& url) {
  DeliverySettings settings;
  settings.workoutFolder = folder;
  settings.intervals = {kAthlete, kKey, url};
  settings.firstRetry = std::chrono::milliseconds(100);
  return settings;
}

TEST(WorkoutUpload, ARefusedConnectionIsTriedAgainAndTheFitArrivesOnceAcrossARestart) {
  TempFolder folder;
  const std::string id = rowOneWorkout(folder.path());
  const std::uint16_t port = freeLoopbackPort();
  LogSink log;
  {
    // Nothing listens yet: the first attempt finds no service.
    WorkoutDelivery delivery(uploadTo(folder.path(), "http://127.0.0.1:" + std::to_string(port)),
                             log);
    delivery.start();
    delivery.workoutEnded(id);
    ASSERT_TRUE(eventually([&] { return log.text().find("trying again") != std::string::npos; }))
        << log.text();
    EXPECT_EQ(delivery.stateOf(id), "queued");
    FakeIntervals service(kAthlete, kKey, port);
    ASSERT_TRUE(eventually([&] { return delivery.stateOf(id) == "uploaded"; })) << log.text();
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].athleteId, kAthlete);
    EXPECT_EQ(uploads[0].externalId, "kelvane-" + id);
    EXPECT_EQ(uploads[0].fileName, "kelvane-" + id + ".fit");
    EXPECT_TRUE(uploads[0].wholeFit);
    EXPECT_NE(log.text().find("uploaded to intervals.icu (activity i1001)"), std::string::npos)
        << log.text();
  }
  // After a restart the uploaded workout is not sent again, by the log or by hand.
  FakeIntervals service(kAthlete, kKey, port);
  WorkoutDelivery again(uploadTo(folder.path(), service.url()), log);
  again.start();
  again.workoutEnded(id);
  std::string why;
  EXPECT_FALSE(again.requestUpload(id, &why));
  EXPECT_EQ(why, "already uploaded");
  std::string message;
  EXPECT_TRUE(again.uploadNow(id, &message)) << message;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service.requests(), 0);
  EXPECT_EQ(log.text().find(kKey), std::string::npos) << "the key is never logged";
}

TEST(WorkoutUpload, AnUploadWaitingWhenTheProgramEndedGoesAfterTheRetryAfterOfA429) {
  TempFolder folder;
  const std::string id = rowOneWorkout(folder.path());
  FakeIntervals service(kAthlete, kKey);
  service.script({{429, "1"}, {503, ""}});
  LogSink log;
  {
    WorkoutDelivery delivery(uploadTo(folder.path(), service.url()), log);
    delivery.start();
    delivery.workoutEnded(id);
    ASSERT_TRUE(service.waitForRequests(1, 10000));
    ASSERT_TRUE(eventually([&] { return log.text().find("HTTP 429") != std::string::npos; }));
  }  // ended before the second attempt: it waits on disk
  EXPECT_NE(log.text().find("trying again in 1 s"), std::string::npos) << log.text();
  WorkoutDelivery restarted(uploadTo(folder.path(), service.url()), log);
  restarted.start();
  // The 503 next, then the upload after the doubled pause.
  ASSERT_TRUE(eventually([&] { return restarted.stateOf(id) == "uploaded"; })) << log.text();
  EXPECT_EQ(service.requests(), 3);
  EXPECT_EQ(service.uploads().size(), 1u);
  EXPECT_NE(log.text().find("1 workout waiting for intervals.icu from before"), std::string::npos);
}

TEST(WorkoutUpload, ARefusedKeyStopsEveryUploadWithOneLineAndANotice) {
  TempFolder folder;
  const std::string id = rowOneWorkout(folder.path());
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder.path());
  const auto files = workouts::WorkoutFolder(folder.path()).files();
  ASSERT_EQ(files.size(), 2u);
  FakeIntervals service(kAthlete, "another-key");
  LogSink log;
  WorkoutDelivery delivery(uploadTo(folder.path(), service.url()), log);
  delivery.start();
  delivery.workoutEnded(files[0].id);
  delivery.workoutEnded(files[1].id);
  ASSERT_TRUE(eventually([&] { return !delivery.uploadNotice().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(service.unauthorised(), 1) << "nothing more is sent after the 401";
  std::string why;
  EXPECT_FALSE(delivery.requestUpload(files[1].id, &why));
  EXPECT_NE(why.find("refused the API key (HTTP 401)"), std::string::npos) << why;
  std::size_t lines = 0;
  for (std::size_t at = log.text().find("refused the API key"); at != std::string::npos;
       at = log.text().find("refused the API key", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log.text();
  // Both wait for a key that is taken; neither is given up.
  EXPECT_EQ(delivery.stateOf(files[0].id), "queued");
  EXPECT_EQ(delivery.stateOf(files[1].id), "queued");
  for (const std::string& text : {log.text(), why, delivery.uploadNotice()}) {
    EXPECT_EQ(text.find(kKey), std::string::npos);
  }
  (void)id;
}

TEST(SyncFolder, EachEndedWorkoutIsCopiedWholeAndNothingThereIsOverwritten) {
  TempFolder folder, sync;
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder.path());
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder.path());
  const auto files = workouts::WorkoutFolder(folder.path()).files();
  ASSERT_EQ(files.size(), 2u);
  const std::string drive = sync.path() + "/Rowing";
  std::filesystem::create_directories(drive);
  // A file of the user's own under the second workout's name stays as it is.
  const std::string mine = drive + "/kelvane-" + files[1].id + ".fit";
  writeFile(mine, "mine");
  DeliverySettings settings;
  settings.workoutFolder = folder.path();
  settings.syncFolder = drive;
  settings.syncTcx = true;
  LogSink log;
  WorkoutDelivery delivery(settings, log);
  delivery.start();
  delivery.workoutEnded(files[0].id);
  delivery.workoutEnded(files[1].id);
  ASSERT_TRUE(eventually([&] { return log.text().find("is there already") != std::string::npos; }))
      << log.text();
  ASSERT_TRUE(eventually(
      [&] { return std::filesystem::exists(drive + "/kelvane-" + files[1].id + ".tcx"); }));
  EXPECT_EQ(readFile(mine), "mine");
  const std::string fit = readFile(drive + "/kelvane-" + files[0].id + ".fit");
  EXPECT_EQ(fit.substr(8, 4), ".FIT");
  std::size_t names = 0;
  for (const auto& entry : std::filesystem::directory_iterator(drive)) {
    EXPECT_EQ(entry.path().extension() == ".part", false) << entry.path();
    ++names;
  }
  EXPECT_EQ(names, 4u) << "two FIT, two TCX, no temporary file left";
  EXPECT_EQ(delivery.stateOf(files[0].id), "") << "uploads are off";
}

// The key goes in every request: an address is refused where it would carry it in the clear
// over a network, or to another place than the service's API.
TEST(IntervalsService, AnAddressThatWouldLeakTheKeyIsRefused) {
  const struct {
    const char* url;
    bool taken;
  } cases[] = {
      {"https://intervals.icu", true},
      {"https://intervals.icu:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:8080", true},
      {"http://[::1]:8080", true},
      {"http://intervals.icu", false},
      {"http://192.168.1.5:80", false},
      {"https://user:pw@intervals.icu", false},
      {"https://intervals.icu/api", false},
      {"https://intervals.icu?x=1", false},
      {"ftp://intervals.icu", false},
      {"https://", false},
      {"https://evil.example#intervals.icu", false},
  };
  for (const auto& c : cases) EXPECT_EQ(upload::isServiceUrl(c.url), c.taken) << c.url;
  EXPECT_TRUE(upload::isAthleteId("i4711"));
  EXPECT_FALSE(upload::isAthleteId("i47/../11"));
  EXPECT_FALSE(upload::isAthleteId(""));
}

}  // namespace
}  // namespace kelvane::test
