// The recording's text form: what the writer puts down reads back the same, a cut last line is
// left out with a note, and every other fault stops the reading with the line and what was
// expected there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "sdk/record/recording_reader.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

using namespace kelvane::record;

const std::string kHeader =
    "kelvane-recording 1\n"
    "program Kelvane 0.5\n"
    "backend simulated ergometer\n"
    "started 2024-03-05T07:00:00Z\n";

TEST(RecordingText, EveryKindOfCallReadsBackAsWritten) {
  RecordingHeader header;
  header.program = "Kelvane 0.5";
  header.backend = "USB";
  header.scenario = "units=2,workout=100m";
  header.monitors = {{0, "PM5", "430123456"}, {1, "PM3", ""}};
  header.started = "2024-03-05T07:00:00.000250Z";

  std::vector<RecordedCall> calls(6);
  calls[0].function = SdkFunction::Init;
  calls[1] = calls[0];
  calls[1].function = SdkFunction::InitProtocol;
  calls[1].number = 1000;
  calls[1].micros = 20;
  calls[2].function = SdkFunction::Discover;
  calls[2].micros = 30;
  calls[2].text = "Concept2 Performance Monitor 5 (PM5)";
  calls[2].count = 2;
  calls[3].function = SdkFunction::Command;
  calls[3].micros = 80000;
  calls[3].unit = 1;
  calls[3].elements = {0x1A, 0x01, 0xBF};
  calls[3].count = 5;
  calls[3].response = {0x1A, 0x03, 0xBF, 0x01, 0x02, 0x1234};
  calls[4] = calls[3];
  calls[4].result = -10312;
  calls[4].count = 64;
  calls[4].response.clear();
  calls[5].function = SdkFunction::ErrorText;
  calls[5].micros = 80001;
  calls[5].number = -10312;
  calls[5].answer = "Say \"unplugged\"\\\n\tnow \xC3\xA9";

  std::string text = headerText(header);
  for (const RecordedCall& call : calls) text += callLine(call);

  Recording read;
  std::string error;
  ASSERT_TRUE(parseRecording(text, &read, &error)) << error << "\n" << text;
  EXPECT_EQ(read.header.program, header.program);
  EXPECT_EQ(read.header.backend, header.backend);
  EXPECT_EQ(read.header.scenario, header.scenario);
  ASSERT_EQ(read.header.monitors.size(), 2u);
  EXPECT_EQ(read.header.monitors[0].serial, "430123456");
  EXPECT_EQ(read.header.monitors[1].model, "PM3");
  EXPECT_EQ(read.header.monitors[1].serial, "");
  EXPECT_EQ(read.header.started, header.started);
  EXPECT_TRUE(read.truncationNote.empty());
  ASSERT_EQ(read.calls.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(callLine(read.calls[i]), callLine(calls[i])) << "call " << i;
    EXPECT_EQ(read.calls[i].answer, calls[i].answer);
    EXPECT_EQ(read.calls[i].response, calls[i].response);
  }
  EXPECT_EQ(callLine(calls[3]), "80000 command 1 1A 01 BF -> 0 5 1A 03 BF 01 02 1234\n");
}

// The reader takes the spaces after a header key as the separator, so a value that begins
// with one must be written escaped to read back the same.
TEST(RecordingText, HeaderValuesWithLeadingSpacesReadBackAsWritten) {
  for (const std::string value : {"\\x20 2024", "\\x20", "\\x20\\x20 a", " \\x20a b "}) {
    Recording read;
    std::string error;
    ASSERT_TRUE(
        parseRecording("kelvane-recording 1\nprogram Kelvane\nbackend USB\nstarted " + value + "\n",
                       &read, &error))
        << value << ": " << error;
    const std::string written = headerText(read.header);
    Recording again;
    ASSERT_TRUE(parseRecording(written, &again, &error)) << written << ": " << error;
    EXPECT_EQ(again.header.started, read.header.started) << written;
  }
  RecordingHeader header;
  header.program = " Kelvane";
  header.backend = "USB";
  header.started = "  now ";
  EXPECT_EQ(headerText(header),
            "kelvane-recording 1\nprogram \\x20Kelvane\nbackend USB\n"
            "started \\x20 now \n");
}

TEST(RecordingText, CommentsBlankLinesAndWindowsLineEndsAreAccepted) {
  Recording read;
  std::string error;
  ASSERT_TRUE(
      parseRecording("kelvane-recording 1\r\n# made by hand\r\nprogram Kelvane 0.5\r\n"
                     "backend simulated ergometer\r\nstarted 2024-03-05T07:00:00Z\r\n"
                     "\r\n0 init -> 0\r\n",
                     &read, &error))
      << error;
  ASSERT_EQ(read.calls.size(), 1u);
  EXPECT_EQ(read.header.backend, "simulated ergometer");
}

TEST(RecordingText, ACutLastLineIsLeftOutWithANote) {
  Recording read;
  std::string error;
  ASSERT_TRUE(parseRecording(kHeader + "0 init -> 0\n10 command 0 1A 01", &read, &error)) << error;
  ASSERT_EQ(read.calls.size(), 1u);
  EXPECT_EQ(read.truncationNote,
            "line 6 has no line end (the recording was cut off there) and is left out");
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct Malformed {
  const char* name;
  std::string text;
  std::string error;
};

void PrintTo(const Malformed& c, std::ostream* os) {
  *os << c.name;
}

class MalformedRecording : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedRecording, StopsWithTheLineAndWhatWasExpected) {
  Recording read;
  std::string error;
  EXPECT_FALSE(parseRecording(GetParam().text, &read, &error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedRecording,
    ::testing::Values(
        Malformed{"EmptyFile", "", "line 1: expected \"kelvane-recording 1\", found an empty file"},
        Malformed{"ForeignFile", "<html>\n<body>\n",
                  "line 1: expected \"kelvane-recording 1\": this is not a Kelvane recording"},
        Malformed{"UnknownVersion", "kelvane-recording 2\n",
                  "line 1: the recording format version 2 is not known; expected version 1"},
        Malformed{"VersionNotANumber", "kelvane-recording one\n",
                  "line 1: expected the format version after kelvane-recording, found \"one\""},
        Malformed{"UnknownHeaderLine", kHeader.substr(0, 20) + "speed 2\n",
                  "line 2: expected a header line (program, backend, scenario, monitor or "
                  "started) or a call, found \"speed\""},
        Malformed{"HeaderLineTwice", kHeader + "backend USB\n",
                  "line 5: expected each header line once, found a second \"backend\""},
        Malformed{"HeaderValueMissing", "kelvane-recording 1\nprogram\n",
                  "line 2: expected the program's name and version, found the end of the line"},
        Malformed{"MonitorWithoutModel", "kelvane-recording 1\nmonitor 0 PM5 -\n",
                  "line 2: expected the monitor's model in quotes, found \"PM5\""},
        Malformed{"CallBeforeStarted",
                  "kelvane-recording 1\nprogram Kelvane 0.5\nbackend USB\n0 init -> 0\n",
                  "line 4: expected the header line \"started\" before the first call"},
        Malformed{"HeaderWithoutCalls", "kelvane-recording 1\nprogram Kelvane 0.5\n",
                  "line 3: expected the header line \"backend\", found the end of the file"},
        Malformed{"TimeGoesBack", kHeader + "20 init -> 0\n19 init -> 0\n",
                  "line 6: expected a time of at least 20 (times never go back), found 19"},
        Malformed{"TimeNotANumber", kHeader + "0 init -> 0\n1x init -> 0\n",
                  "line 6: expected a time in microseconds, found \"1x\""},
        Malformed{"UnknownFunction", kHeader + "0 reset -> 0\n",
                  "line 5: expected a function (init, protocol, discover, command or "
                  "errortext), found \"reset\""},
        Malformed{"ArrowMissing", kHeader + "0 init 0\n",
                  "line 5: expected \"->\" before the results, found \"0\""},
        Malformed{"ResultOutOfRange", kHeader + "0 init -> -40000\n",
                  "line 5: expected the result code (-32768 to 32767), found \"-40000\""},
        Malformed{"ExtraResult", kHeader + "0 protocol 1000 -> 0 7\n",
                  "line 5: expected the end of the line, found \"7\""},
        Malformed{"UnquotedProductName", kHeader + "0 discover 0 PM5 -> 0 1\n",
                  "line 5: expected the product name in quotes, found \"PM5\""},
        Malformed{"OpenQuote", kHeader + "0 discover 0 \"PM5 -> 0 1\n",
                  "line 5: expected the closing quote of the product name in quotes"},
        Malformed{"BadEscape", kHeader + "0 errortext -1 -> 0 \"a\\qb\"\n",
                  "line 5: expected \\\\, \\\" or \\xHH in the error text in quotes"},
        Malformed{"CommandWithoutElements", kHeader + "0 command 0 -> 0 0\n",
                  "line 5: expected the command's hex elements, found \"->\""},
        Malformed{"BadHexElement", kHeader + "0 command 0 1A 0G -> 0 0\n",
                  "line 5: expected a hex element of the command, found \"0G\""},
        Malformed{"ResponseTooLong",
                  kHeader + "0 command 0 1A -> 0 65" + repeated(" 01", 65) + "\n",
                  "line 5: expected at most 64 elements in the response"},
        Malformed{"LineTooLong", kHeader + "0 init -> 0 " + std::string(kMaxLineBytes, '0') + "\n",
                  "line 5: the line is longer than 65536 bytes, the most a recording's line "
                  "may hold"},
        Malformed{"EndlessLineWithoutLineEnd", std::string(kMaxLineBytes + 1, '\0'),
                  "line 1: the line is longer than 65536 bytes, the most a recording's line "
                  "may hold"},
        Malformed{"ResponseLengthMissing", kHeader + "0 command 0 1A 01 BF -> 0\n",
                  "line 5: expected the response length (0 to 65535), found the end of the "
                  "line"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingFile, AMissingFileIsNamedWithItsReason) {
  Recording read;
  std::string error;
  EXPECT_FALSE(loadRecording("/nonexistent-folder/session.rec", &read, &error));
  EXPECT_EQ(error, "/nonexistent-folder/session.rec: No such file or directory");
}

// What is not a regular file is refused without being opened: a pipe without a writer
// would block the start, and /dev/zero would fill the memory.
TEST(RecordingFile, WhatIsNotABoundedRegularFileIsRefusedUnread) {
  TemporaryTestFolder folder;
  const std::string pipe = folder / "pipe.rec";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string huge = folder / "huge.rec";
  {
    std::ofstream file(huge);
    file << kHeader;
  }
  // Sparse: no disk is used for the length.
  std::filesystem::resize_file(huge, kMaxRecordingBytes + 1);

  const std::string notRegular =
      ": is not a regular file (a device, a pipe or a socket), so "
      "not a recording";
  const struct {
    std::string path, error;
  } cases[] = {
      {folder.path(), folder.path() + ": is a folder, not a recording"},
      {"/dev/zero", "/dev/zero" + notRegular},
      {pipe, pipe + notRegular},
      {huge, huge + ": is larger than 268435456 bytes, the most a recording may hold"},
  };
  for (const auto& c : cases) {
    Recording read;
    std::string error;
    EXPECT_FALSE(loadRecording(c.path, &read, &error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace kelvane::test
