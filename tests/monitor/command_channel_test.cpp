// The command channel, SDK start-up and discovery, the reply-reading rules, and errors at
// every SDK call a monitor makes.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "sdk/pm_sdk.h"
#include "tests/support/monitor_fixture.h"

namespace kelvane::test {
namespace {

class CommandChannel : public MonitorFixture {};

const std::vector<std::string> kProductNames = {
    "Concept2 Performance Monitor 3 (PM3)", "Concept2 Performance Monitor 4 (PM4)",
    "Concept2 Performance Monitor 5 (PM5)", "Concept2 Performance Monitor 6 (PM6)",
    "Concept2 Performance Monitor 7 (PM7)", "Concept2 Performance Monitor 8 (PM8)"};

// --- PM3Exception -------------------------------------------------------------------------

struct MessageCase {
  std::int32_t code;
  const char* context;
  const char* message;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << "code " << c.code;
}

class ExceptionMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ExceptionMessage, CarriesCodeSdkTextForNegativeCodesAndContext) {
  ScriptedBackend sdk;
  ScopedSdkBackend installed(&sdk);
  sdk.setErrorText(-5, "Device not responding");
  const MessageCase& c = GetParam();

  const PM3Exception error(c.code, c.context);
  EXPECT_EQ(error.code, c.code);
  EXPECT_EQ(error.message, c.message);
  EXPECT_STREQ(error.what(), c.message);  // what() tells which error happened

  const PM3Exception copy = error;
  EXPECT_EQ(copy.code, c.code);
  EXPECT_EQ(copy.message, c.message);

  // The SDK is asked for a text only for its own (negative) codes: into a cleared buffer,
  // with the length 255.
  const auto textCalls = sdk.calls(SdkCall::ErrorText);
  if (c.code < 0) {
    ASSERT_EQ(textCalls.size(), 1u);
    EXPECT_EQ(textCalls[0].errorCode, c.code);
    EXPECT_EQ(textCalls[0].textLength, 255);
    EXPECT_TRUE(textCalls[0].textCleared);
  } else {
    EXPECT_TRUE(textCalls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExceptionMessage,
    ::testing::Values(MessageCase{1, "Init error, ergometer device not found.",
                                  "PM error 1, Init error, ergometer device not found."},
                      MessageCase{2, "Plot point buffer overflow",
                                  "PM error 2, Plot point buffer overflow"},
                      MessageCase{104, "setOptions", "PM error 104, setOptions"},
                      MessageCase{-5, "highResolutionUpdate tkcmdsetCSAFE_command",
                                  "PM error -5, Device not responding, highResolutionUpdate "
                                  "tkcmdsetCSAFE_command"}));

TEST(ExceptionMessage, WithoutDriverNamesTheMissingDriver) {
  ScopedSdkBackend none(nullptr);
  const PM3Exception error(kNoDriverInstalled, "tkcmdsetDDI_init");
  EXPECT_EQ(error.message,
            "PM error -30001, No performance monitor driver is installed, "
            "tkcmdsetDDI_init");
}

// --- Start-up and discovery ---------------------------------------------------------------

class Discovery : public MonitorFixture {};

TEST_F(Discovery, InitSdkInitialisesThenSumsAllSixProductNames) {
  for (std::size_t i = 0; i < kProductNames.size(); ++i) {
    sdk.setDiscovery(kProductNames[i], static_cast<std::uint16_t>(1u << i));
  }
  monitor.initSdk();

  EXPECT_EQ(monitor.unitCount, 63);
  EXPECT_TRUE(monitor.initialised);
  const auto calls = sdk.calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].kind, SdkCall::DdiInit);
  EXPECT_EQ(calls[1].kind, SdkCall::InitProtocol);
  EXPECT_EQ(calls[1].timeoutMs, 1000);
  for (std::size_t i = 0; i < kProductNames.size(); ++i) {
    const RecordedCall& discover = calls[2 + i];
    EXPECT_EQ(discover.kind, SdkCall::Discover);
    EXPECT_EQ(discover.productName, kProductNames[i]);
    EXPECT_EQ(discover.startAddress, 0);
    EXPECT_EQ(discover.countOnEntry, 0) << "the count is set to 0 before each call";
  }
}

TEST_F(Discovery, StopsAtTheFirstErrorKeepingTheSumBeforeIt) {
  for (std::size_t i = 0; i < kProductNames.size(); ++i) {
    sdk.setDiscovery(kProductNames[i], static_cast<std::uint16_t>(1u << i));
  }
  sdk.setDiscovery(kProductNames[3], 8, -12);
  sdk.setErrorText(-12, "Bus error");

  try {
    monitor.initSdk();
    FAIL() << "expected the discovery error";
  } catch (const PM3Exception& e) {
    EXPECT_EQ(e.code, -12);
    EXPECT_EQ(e.message, "PM error -12, Bus error, tkcmdsetDDI_discover_pm");
  }
  EXPECT_EQ(monitor.unitCount, 1 + 2 + 4);
  EXPECT_EQ(sdk.calls(SdkCall::Discover).size(), 4u);
  EXPECT_FALSE(monitor.initialised);
}

TEST_F(Discovery, EachRunCountsAfresh) {
  sdk.setDiscovery(kPm5Name, 1);
  monitor.initSdk();
  EXPECT_EQ(monitor.unitCount, 1);
  sdk.expect(kWorkoutCommand, workoutReply({}));
  monitor.initMonitor(0, &handler);
  EXPECT_EQ(monitor.unitCount, 1);
}

TEST_F(Discovery, InitMonitorWithoutUnitsFailsWithCodeOneButBindsUnitAndHandler) {
  try {
    monitor.initMonitor(4, &handler);
    FAIL() << "expected code 1";
  } catch (const PM3Exception& e) {
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "PM error 1, Init error, ergometer device not found.");
  }
  EXPECT_EQ(monitor.unit, 4);
  EXPECT_EQ(monitor.handler, &handler);
  EXPECT_FALSE(monitor.initialised);
  EXPECT_TRUE(sdk.calls(SdkCall::Command).empty());
}

TEST_F(Discovery, DeviceNumberIsNotComparedWithUnitCountAndTravelsWithEveryCommand) {
  sdk.setDiscovery(kPm5Name, 1);
  sdk.expect(kWorkoutCommand, workoutReply({}));
  monitor.initMonitor(3, &handler);
  expectStrokeCycle(1);
  monitor.poll();

  for (const RecordedCall& c : sdk.calls(SdkCall::Command)) {
    EXPECT_EQ(c.unit, 3);
    EXPECT_EQ(c.responseCapacity, 64);
  }
  expectScriptDone();
}

// --- Results at every call ----------------------------------------------------------------

// initSdk, initMonitor and one poll that ends a stroke and reads the workout: every call a
// monitor makes, in order, with the context an error there carries.
struct FullSequence {
  static std::vector<std::string> contexts() {
    std::vector<std::string> c = {"tkcmdsetDDI_init", "tkcmdsetCSAFE_init_protocol"};
    c.insert(c.end(), 6, "tkcmdsetDDI_discover_pm");
    c.insert(c.end(), 6, "tkcmdsetDDI_discover_pm");
    c.push_back("TrainingDataUpdate tkcmdsetCSAFE_command");
    c.push_back("highResolutionUpdate tkcmdsetCSAFE_command");
    c.push_back("accumulateForceCurve tkcmdsetCSAFE_command");
    c.push_back("lowResolutionUpdate tkcmdsetCSAFE_command");
    c.push_back("strokeStatisticsUpdate tkcmdsetCSAFE_command");
    c.push_back("TrainingDataUpdate tkcmdsetCSAFE_command");
    return c;
  }

  // Scripts the sequence with every result set to result.
  static void script(ScriptedBackend& sdk, std::int16_t result) {
    sdk.setInitResults(result, result);
    for (const std::string& name : kProductNames) {
      sdk.setDiscovery(name, name == kPm5Name ? 1 : 0, result);
    }
    Workout rowing;
    rowing.type = 1;
    rowing.state = 3;
    sdk.expect(kWorkoutCommand, workoutReply(rowing), result);
    sdk.expect(kStrokeStateCommand, strokeStateReply(4), result);
    sdk.expect(kForcePlotCommand, forcePlotReply({40, 80, 30, 10}), result);
    sdk.expect(kStrokeValuesCommand, strokeValuesReply({}), result);
    sdk.expect(kStrokeStatisticsCommand, strokeStatisticsReply({}), result);
    rowing.pmTimeRaw = 1000;
    sdk.expect(kWorkoutCommand, workoutReply(rowing), result);
  }

  static void run(PM3Monitor& monitor, PM3MonitorHandler* handler, ManualClock& clock) {
    monitor.initSdk();
    monitor.initMonitor(0, handler);
    clock.advanceMs(250);
    monitor.poll();
  }
};

TEST_F(CommandChannel, ResultMinus10201IsSuccessAtEveryCall) {
  FullSequence::script(sdk, 0);
  FullSequence::run(monitor, &handler, clock);
  const std::vector<std::string> withZero = handler.events;
  const StrokeData strokeWithZero = monitor.strokeData;

  ScriptedBackend warningSdk;
  ScopedSdkBackend installed(&warningSdk);
  RecordingHandler warningHandler;
  PM3Monitor warned;
  FullSequence::script(warningSdk, -10201);
  ASSERT_NO_THROW(FullSequence::run(warned, &warningHandler, clock));

  EXPECT_EQ(warningHandler.events, withZero);
  EXPECT_EQ(warningSdk.callCount(), FullSequence::contexts().size());
  EXPECT_EQ(warned.strokeData.power, strokeWithZero.power);
  EXPECT_EQ(warned.strokeData.forceCurveCount, strokeWithZero.forceCurveCount);
  EXPECT_EQ(warned.trainingData.workoutState, 3);
}

TEST(MonitorErrors, AnErrorAtAnyCallEndsTheOperationWithItsContext) {
  const std::vector<std::string> contexts = FullSequence::contexts();
  for (std::size_t n = 1; n <= contexts.size(); ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ScriptedBackend sdk;
    ScopedSdkBackend installed(&sdk);
    ManualClock clock;
    ScopedClock installedClock(&clock);
    RecordingHandler handler;
    PM3Monitor monitor;
    FullSequence::script(sdk, 0);
    sdk.failOnCall(n, -7);
    sdk.setErrorText(-7, "Timeout");

    try {
      FullSequence::run(monitor, &handler, clock);
      ADD_FAILURE() << "no error raised";
    } catch (const PM3Exception& e) {
      EXPECT_EQ(e.code, -7);
      EXPECT_EQ(e.message, "PM error -7, Timeout, " + contexts[n - 1]);
    }
    EXPECT_EQ(sdk.callCount(), n) << "nothing is called after the failing call";
  }
}

TEST_F(CommandChannel, ResetMonitorSendsItsThreeCommandsThenReadsTheWorkout) {
  initialise();
  sdk.expect({0x86, 0x82}, {});
  sdk.expect({0x83, 0x85}, {});
  sdk.expect({0x81}, {});
  Workout rowing;
  rowing.state = 1;
  sdk.expect(kWorkoutCommand, workoutReply(rowing));

  monitor.resetMonitor();

  expectScriptDone();
  EXPECT_EQ(handler.events, std::vector<std::string>{"training"});
  EXPECT_EQ(monitor.trainingData.workoutState, 1);
}

TEST_F(CommandChannel, ResetMonitorErrorsCarryTheirStepsContext) {
  initialise();
  const std::vector<std::string> contexts = {"go idle tkcmdsetCSAFE_command",
                                             "go in use tkcmdsetCSAFE_command",
                                             "reset tkcmdsetCSAFE_command"};
  for (std::size_t step = 0; step < contexts.size(); ++step) {
    SCOPED_TRACE(contexts[step]);
    sdk.clearScript();
    sdk.expect({0x86, 0x82}, {});
    sdk.expect({0x83, 0x85}, {});
    sdk.expect({0x81}, {});
    sdk.failOnCall(sdk.callCount() + step + 1, -3);
    try {
      monitor.resetMonitor();
      ADD_FAILURE() << "no error raised";
    } catch (const PM3Exception& e) {
      EXPECT_EQ(e.message, "PM error -3, scripted error -3, " + contexts[step]);
    }
  }
}

// --- Reading replies ----------------------------------------------------------------------

TEST_F(CommandChannel, ReplyWithoutWrapperIsReadFromIndexZero) {
  initialise();
  clock.advanceMs(300);
  expectStrokeCycle(1);
  sdk.expect(kWorkoutCommand, plainReply({{0x89, {4}}, {0x8D, {2}}, {0x9F, {3}}}));
  monitor.poll();

  EXPECT_EQ(monitor.trainingData.workoutType, 4);
  EXPECT_EQ(monitor.trainingData.workoutState, 2);
  EXPECT_EQ(monitor.trainingData.workoutIntervalCount, 3);
}

TEST_F(CommandChannel, MissingCommandKeepsItsFieldsAndTheIndex) {
  Workout first;
  first.type = 1;
  first.state = 3;
  first.intervalCount = 7;
  first.intervalType = 2;
  first.restTime = 300;
  initialise(first);

  // No 0x8D and no 0x9F: workoutState and workoutIntervalCount keep their values, and the
  // answers after them are read from where the missing ones would have started.
  clock.advanceMs(300);
  expectStrokeCycle(1);
  sdk.expect(kWorkoutCommand, wrappedReply({{0x89, {5}}, {0x8E, {6}}, {0xCF, le16(0x0102)}}));
  monitor.poll();

  EXPECT_EQ(monitor.trainingData.workoutType, 5);
  EXPECT_EQ(monitor.trainingData.workoutState, 3);
  EXPECT_EQ(monitor.trainingData.workoutIntervalCount, 7);
  EXPECT_EQ(monitor.trainingData.intervalType, 6);
  EXPECT_EQ(monitor.trainingData.restTime, 0x0102);
}

TEST_F(CommandChannel, ElementsAreReadAsOneByteEach) {
  initialise();
  clock.advanceMs(300);
  expectStrokeCycle(1);
  sdk.expect(kWorkoutCommand, wrappedReply({{0x189, {0x305}}}));
  monitor.poll();
  EXPECT_EQ(monitor.trainingData.workoutType, 5);
}

TEST_F(CommandChannel, WithoutHandlerTheReportsGoNowhere) {
  sdk.setDiscovery(kPm5Name, 1);
  sdk.expect(kWorkoutCommand, workoutReply({}));
  monitor.initMonitor(0, nullptr);
  expectStrokeCycle(2, {Points{50, 60}});
  expectStrokeCycle(4);
  expectStrokeEnd(sdk, strokeValuesReply({}));
  Workout changed;
  changed.state = 3;
  sdk.expect(kWorkoutCommand, workoutReply(changed));

  monitor.poll();
  clock.advanceMs(300);
  monitor.poll();

  expectScriptDone();
  EXPECT_EQ(monitor.phase, StrokePhase::Recovery);
  EXPECT_EQ(monitor.strokeData.power, 180);
  EXPECT_EQ(monitor.trainingData.workoutState, 3);
}

}  // namespace
}  // namespace kelvane::test
