// The program keeps workouts as it serves, and hands them out: a workout killed mid-stroke
// (SIGKILL) lists and exports as unfinished, --list-workouts and --export work while the
// server runs, and the HTTP addresses answer behind the pages' Host rule, with 404 for
// unknown ids and for anything that tries to leave the workout folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>

#include <json/reader.h>

#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/workout_test_support.h"
#include "workouts/workout_file_format.h"
#include "workouts/workout_folder.h"

namespace kelvane::test {
namespace {

// Runs the program as child processes whose data, config and temporary folders are fresh for each
// test, so that a server, later command-line runs and the test itself meet in one workout folder
// on disk. A test first gets a workout into that folder, from a simulated server or straight from
// rowIntoLog, and then reads it back through the command line or raw HTTP. The server needs a
// moment to come up, so each test polls for a visible effect before it checks anything.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string httpGet(std::uint16_t port, const std::string& path,
                    const std::string& host = "localhost") {
  return loopbackHttpRequest(port, "GET", path, host);
}

class WorkoutProgram : public ::testing::Test {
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
  // Runs the program with arguments to its end; its standard output.
  std::string run(const std::vector<std::string>& arguments, int* status) {
    KelvaneProcess process(arguments, environment());
    const std::optional<int> exit = process.waitForExit();
    *status = exit.value_or(-1);
    return process.standardOutput();
  }
  std::size_t strokeLines() const {
    const auto files = workouts::WorkoutFolder(folder()).files();
    if (files.empty()) return 0;
    const std::string text = readFile(files.back().path);
    std::size_t count = 0;
    for (std::size_t at = text.find("\ns "); at != std::string::npos;
         at = text.find("\ns ", at + 1))
      ++count;
    return count;
  }

  TempFolder temporary, config, data;
};

TEST_F(WorkoutProgram, AWorkoutKilledMidStrokeListsAndExportsAsUnfinished) {
  const std::uint16_t port = freeLoopbackPort();
  auto server = std::make_unique<KelvaneProcess>(
      std::vector<std::string>{"--port", std::to_string(port), "--simulate",
                               "start=0,rate=40,pace=1:40"},
      environment());
  ASSERT_TRUE(waitUntil([&] { return strokeLines() >= 3; })) << server->standardOutput();

  // While it serves: listed and exported by a second program.
  int status = -1;
  const std::string listed = run({"--list-workouts"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(contains(listed, "unfinished")) << listed;
  EXPECT_TRUE(contains(httpGet(port, "/workouts"), "\"finished\":false"));

  server->signal(SIGKILL);
  server->waitForExit();
  const std::string afterKill = run({"--list-workouts"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(contains(afterKill, "unfinished")) << afterKill;
  const std::string fit = temporary.path() + "/latest.fit";
  run({"--export", "latest", "--format", "fit", "--output", fit}, &status);
  ASSERT_EQ(status, 0);
  const std::string decoded = commandOutput(
      "node " + sourceDir() + "/tests/workouts/decoders/decode-fit.mjs " + fit, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(contains(decoded, "\"integrity\":true")) << decoded;
  EXPECT_TRUE(contains(decoded, "\"errors\":[]")) << decoded;

  run({"--export", "20990101-000000-0", "--format", "csv"}, &status);
  EXPECT_EQ(status, 1) << "an id that is not kept";
}

TEST_F(WorkoutProgram, TheAddressesServeKeptWorkoutsOnlyAndOnlyToThisMachinesNames) {
  // A workout kept by an earlier run.
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder());
  const auto files = workouts::WorkoutFolder(folder()).files();
  ASSERT_EQ(files.size(), 1u);
  const std::string id = files[0].id;
  writeFile(data.path() + "/secret.fit", "not a workout");

  const std::uint16_t port = freeLoopbackPort();
  KelvaneProcess server({"--port", std::to_string(port), "--simulate", "start=600"}, environment());
  ASSERT_TRUE(waitUntil([&] { return !httpGet(port, "/").empty(); }));

  const std::string list = httpGet(port, "/workouts");
  EXPECT_TRUE(contains(list, "HTTP/1.1 200")) << list;
  EXPECT_TRUE(contains(list, "application/json"));
  EXPECT_TRUE(contains(list, "\"id\":\"" + id + "\"")) << list;
  EXPECT_TRUE(contains(list, "\"fit\":\"/workouts/" + id + ".fit\""));
  EXPECT_TRUE(contains(list, "\"finished\":true"));

  struct Case {
    const char* path;
    const char* status;
    const char* type;
  } cases[] = {
      {".fit", "200", "application/vnd.ant.fit"},
      {".tcx", "200", "application/vnd.garmin.tcx+xml"},
      {".csv", "200", "text/csv"},
  };
  for (const Case& c : cases) {
    const std::string answer = httpGet(port, "/workouts/" + id + c.path);
    EXPECT_TRUE(contains(answer, std::string("HTTP/1.1 ") + c.status)) << c.path;
    EXPECT_TRUE(contains(answer, c.type)) << c.path;
    EXPECT_TRUE(contains(answer, "attachment; filename=\"kelvane-" + id + c.path + "\""))
        << answer.substr(0, 400);
  }
  for (const char* refused :
       {"/workouts/20990101-000000-0.fit", "/workouts/../secret.fit",
        "/workouts/..%2f..%2fsecret.fit", "/workouts/%2e%2e/secret.fit", "/workouts//etc/passwd",
        "/workouts/secret.fit", "/workouts/20261219-000100-0.workout"}) {
    EXPECT_TRUE(contains(httpGet(port, refused), "HTTP/1.1 404")) << refused;
  }
  EXPECT_TRUE(contains(httpGet(port, "/workouts", "rebound.example.com"), "HTTP/1.1 403"));
  EXPECT_TRUE(
      contains(httpGet(port, "/workouts/" + id + ".fit", "rebound.example.com"), "HTTP/1.1 403"));
}

// GET /workouts/<id>: one workout's detail for the workout view, with the average of its
// strokes' force curves (drives of 3 and 7 points, resampled onto the same shares of the
// drive; a stroke without a curve left out), and none for a workout without curves.
TEST_F(WorkoutProgram, TheDetailOfAWorkoutCarriesItsAverageForceCurve) {
  std::filesystem::create_directories(folder());
  const TimePoint start(boost::gregorian::date(2026, 12, 19), boost::posix_time::hours(7));
  const auto keep = [&](const std::string& id,
                        const std::vector<std::vector<std::uint16_t>>& curves) {
    std::string text = workouts::headerLines(0, "PM5", "430123456", start, 1);
    for (std::size_t i = 0; i < curves.size(); ++i) {
      workouts::WorkoutStroke stroke;
      stroke.atMs = static_cast<std::int64_t>(i + 1) * 2000;
      stroke.workTime = static_cast<double>(i + 1) * 2;
      stroke.workDistance = static_cast<double>(i + 1) * 10;
      stroke.paceSeconds = 100;
      stroke.power = 350;
      stroke.strokeRate = 30;
      stroke.forceCurve = curves[i];
      text += workouts::strokeLine(stroke);
    }
    writeFile(folder() + "/" + id + ".workout", text + workouts::endLine(6000, false, "test"));
  };
  keep("20261219-070000-0", {{0, 300, 0}, {}, {0, 50, 100, 150, 100, 50, 0}});
  keep("20261219-080000-0", {{}, {}});
  const std::uint16_t port = freeLoopbackPort();
  KelvaneProcess server({"--port", std::to_string(port), "--simulate", "start=600"}, environment());
  ASSERT_TRUE(waitUntil([&] { return !httpGet(port, "/").empty(); }));

  const auto detailOf = [&](const std::string& id) {
    const std::string answer = httpGet(port, "/workouts/" + id);
    EXPECT_TRUE(contains(answer, "HTTP/1.1 200")) << answer.substr(0, 300);
    EXPECT_TRUE(contains(answer, "Content-Type: application/json")) << answer.substr(0, 300);
    Json::Value detail;
    const std::size_t body = answer.find("\r\n\r\n");
    EXPECT_TRUE(body != std::string::npos && Json::Reader().parse(answer.substr(body), detail))
        << answer;
    return detail;
  };
  const Json::Value curved = detailOf("20261219-070000-0");
  EXPECT_EQ(curved["id"].asString(), "20261219-070000-0");
  EXPECT_EQ(curved["strokes"].asInt(), 3);
  EXPECT_EQ(curved["files"]["csv"].asString(), "/workouts/20261219-070000-0.csv");
  const Json::Value& average = curved["averageForceCurve"];
  EXPECT_EQ(average["strokes"].asInt(), 2) << average.toStyledString();
  ASSERT_EQ(average["forces"].size(), 50u) << average.toStyledString();
  // The mean triangle peaks at 225 pounds-force at half the drive; points 24 and 25 of 49
  // are 980.4 N, given in whole newtons.
  EXPECT_EQ(average["forces"][0].asInt(), 0);
  EXPECT_EQ(average["forces"][24].asInt(), 980);
  EXPECT_EQ(average["forces"][25].asInt(), 980);
  EXPECT_EQ(average["forces"][49].asInt(), 0);

  const Json::Value flat = detailOf("20261219-080000-0");
  EXPECT_EQ(flat["strokes"].asInt(), 2);
  EXPECT_FALSE(flat.isMember("averageForceCurve")) << flat.toStyledString();

  for (const char* refused : {"/workouts/20990101-000000-0", "/workouts/..", "/workouts/latest",
                              "/workouts/20261219-070000-0/"}) {
    EXPECT_TRUE(contains(httpGet(port, refused), "HTTP/1.1 404")) << refused;
  }
  EXPECT_TRUE(contains(httpGet(port, "/workouts/20261219-070000-0", "rebound.example.com"),
                       "HTTP/1.1 403"));
}

// A damaged workout file (the fuzzer's far-future input: a TCX time stamp past 9999) once
// ended the whole server from GET /workouts/<id>.tcx. Its export is refused with the reason;
// every page and address goes on being served.
TEST_F(WorkoutProgram, AWorkoutThatCannotBeExportedFailsItsOwnRequestOnly) {
  std::filesystem::create_directories(folder());
  const std::string id = "79751219-000100-0";
  writeFile(folder() + "/" + id + ".workout",
            readFile(sourceDir() + "/fuzz/corpus/workout_log_fuzz/workout-far-future.workout"));
  const std::uint16_t port = freeLoopbackPort();
  KelvaneProcess server({"--port", std::to_string(port), "--simulate", "start=600"}, environment());
  ASSERT_TRUE(waitUntil([&] { return !httpGet(port, "/").empty(); }));
  for (const char* format : {".tcx", ".fit", ".csv"}) {
    const std::string answer = httpGet(port, "/workouts/" + id + format);
    EXPECT_TRUE(contains(answer, "HTTP/1.1 422")) << answer.substr(0, 300);
    EXPECT_TRUE(contains(answer, "outside the years 1970 to 9999")) << answer.substr(0, 300);
  }
  EXPECT_TRUE(contains(httpGet(port, "/"), "HTTP/1.1 200"));
  EXPECT_TRUE(server.running());

  KelvaneProcess exporter({"--export", id, "--format", "tcx"}, environment());
  EXPECT_EQ(exporter.waitForExit(), std::optional<int>(1));
  EXPECT_TRUE(contains(exporter.standardError(), "cannot export workout " + id + ": the workout"))
      << exporter.standardError();
}

// --output once truncated the user's file and wrote in place: a kill or a full disk left it
// cut, --output naming the workout's own file replaced it with its CSV, and a full standard
// output ended with status 1 and no word.
TEST_F(WorkoutProgram, ExportNeverLeavesAHalfWrittenFileAndRefusesTheLogsOwnFiles) {
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder());
  const auto files = workouts::WorkoutFolder(folder()).files();
  ASSERT_EQ(files.size(), 1u);
  const std::string kept = readFile(files[0].path);

  KelvaneProcess own({"--export", "latest", "--format", "csv", "--output", files[0].path},
                     environment());
  EXPECT_EQ(own.waitForExit(), std::optional<int>(1));
  EXPECT_TRUE(contains(own.standardError(), "is in the workout folder")) << own.standardError();
  EXPECT_EQ(readFile(files[0].path), kept);

  // A write that fails part way (a file size limit of 1 KB, its signal ignored): the
  // earlier file stays whole and no temporary file is left beside it.
  const std::string out = temporary.path() + "/out";
  std::filesystem::create_directories(out);
  writeFile(out + "/today.csv", "the user's earlier file\n");
  std::string environmentText;
  for (const auto& [name, value] : environment()) {
    if (value) environmentText += name + "='" + *value + "' ";
  }
  int status = 0;
  const std::string said =
      commandOutput("trap '' XFSZ; ulimit -f 1; env " + environmentText + kelvaneBinary() +
                        " --export latest --format csv --output " + out + "/today.csv 2>&1",
                    &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_TRUE(contains(said, "cannot write " + out + "/today.csv: File too large")) << said;
  EXPECT_EQ(readFile(out + "/today.csv"), "the user's earlier file\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);

  KelvaneProcess whole({"--export", "latest", "--format", "csv", "--output", out + "/today.csv"},
                       environment());
  EXPECT_EQ(whole.waitForExit(), std::optional<int>(0)) << whole.standardError();
  EXPECT_EQ(readFile(out + "/today.csv").rfind("Time (UTC),", 0), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);

  const std::string full = commandOutput(
      "env " + environmentText + kelvaneBinary() + " --export latest --format fit 2>&1 >/dev/full",
      &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(contains(full, "to standard output: No space left on device")) << full;
}

// A 300 MB file of a workout's name (sparse) was read again on the server thread for every
// GET /workouts, over a second each, holding up every page.
TEST_F(WorkoutProgram, ALargeStrayFileIsNeverReadSoListingsStayQuick) {
  rowIntoLog("workout=100m,start=1,rest=600", 60, folder());
  const std::string stray = folder() + "/20200101-000000-0.workout";
  writeFile(stray, "kelvane-workout 1\n");
  std::filesystem::resize_file(stray, 300ull * 1024 * 1024);
  const std::uint16_t port = freeLoopbackPort();
  KelvaneProcess server({"--port", std::to_string(port), "--simulate", "start=600"}, environment());
  ASSERT_TRUE(waitUntil([&] { return contains(httpGet(port, "/workouts"), "HTTP/1.1 200"); }));
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    const std::string list = httpGet(port, "/workouts");
    ASSERT_TRUE(contains(list, "\"strokes\":")) << list.substr(0, 300);
    EXPECT_FALSE(contains(list, "20200101-000000-0"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
}

}  // namespace
}  // namespace kelvane::test
