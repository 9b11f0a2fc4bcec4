// CSAFE framing against literal bytes: the worked examples of the monitors' protocol, byte
// stuffing of the contents and of the checksum, the report chosen, and every way a reply
// frame can be broken.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/usb/csafe_frame.h"

namespace kelvane::test {
namespace {

using namespace kelvane::usb;

using Bytes = std::vector<std::uint8_t>;

Bytes framed(const Bytes& contents) {
  FrameBytes frame;
  if (!buildFrame(contents.data(), contents.size(), &frame)) return {};
  return Bytes(frame.bytes, frame.bytes + frame.length);
}

struct BuildCase {
  const char* name;
  Bytes contents;
  Bytes frame;
};

TEST(CsafeFrame, BuildsStandardFramesWithChecksumAndStuffing) {
  const BuildCase cases[] = {
      {"stroke state request", {0x1A, 0x01, 0xBF}, {0xF1, 0x1A, 0x01, 0xBF, 0xA4, 0xF2}},
      {"force plot request",
       {0x1A, 0x03, 0x6B, 0x01, 0x14},
       {0xF1, 0x1A, 0x03, 0x6B, 0x01, 0x14, 0x67, 0xF2}},
      {"F0 in the contents", {0x10, 0xF0}, {0xF1, 0x10, 0xF3, 0x00, 0xE0, 0xF2}},
      {"F1 in the contents", {0x10, 0xF1}, {0xF1, 0x10, 0xF3, 0x01, 0xE1, 0xF2}},
      {"F2 in the contents", {0x10, 0xF2}, {0xF1, 0x10, 0xF3, 0x02, 0xE2, 0xF2}},
      {"F3 in the contents", {0x10, 0xF3}, {0xF1, 0x10, 0xF3, 0x03, 0xE3, 0xF2}},
      {"checksum F0", {0xFF, 0x0F}, {0xF1, 0xFF, 0x0F, 0xF3, 0x00, 0xF2}},
      {"checksum F1", {0xFF, 0x0E}, {0xF1, 0xFF, 0x0E, 0xF3, 0x01, 0xF2}},
      {"checksum F2", {0xFF, 0x0D}, {0xF1, 0xFF, 0x0D, 0xF3, 0x02, 0xF2}},
      {"checksum F3", {0xFF, 0x0C}, {0xF1, 0xFF, 0x0C, 0xF3, 0x03, 0xF2}},
      {"reset, a short command", {0x81}, {0xF1, 0x81, 0x81, 0xF2}},
  };
  for (const BuildCase& c : cases) {
    EXPECT_EQ(framed(c.contents), c.frame) << c.name;
  }
}

TEST(CsafeFrame, RefusesEmptyContentsAndFramesLongerThan120Bytes) {
  FrameBytes frame;
  EXPECT_FALSE(buildFrame(nullptr, 0, &frame));
  // 58 plain bytes: 58 + flags + checksum fit; 59 stuffed bytes do not (2 * 59 + 3).
  const Bytes fits(117, 0x01);
  EXPECT_TRUE(buildFrame(fits.data(), fits.size(), &frame));
  EXPECT_EQ(frame.length, 120u);
  const Bytes tooLong(118, 0x01);
  EXPECT_FALSE(buildFrame(tooLong.data(), tooLong.size(), &frame));
  const Bytes stuffed(59, 0xF0);
  EXPECT_FALSE(buildFrame(stuffed.data(), stuffed.size(), &frame));
}

TEST(CsafeFrame, TheSmallestReportThatHoldsTheFrameIsChosenAndPadded) {
  FrameBytes frame;
  const Bytes request = {0x1A, 0x01, 0xBF};
  ASSERT_TRUE(buildFrame(request.data(), request.size(), &frame));
  OutputReport report;
  ASSERT_TRUE(buildReport(frame, &report));
  Bytes expected(21, 0x00);
  expected[0] = 0x01;
  const Bytes wire = {0xF1, 0x1A, 0x01, 0xBF, 0xA4, 0xF2};
  std::copy(wire.begin(), wire.end(), expected.begin() + 1);
  EXPECT_EQ(Bytes(report.bytes, report.bytes + report.length), expected);

  const struct {
    std::size_t contents;  // plain bytes: frame = contents + 3
    std::uint8_t id;
    std::size_t length;
  } sizes[] = {{17, 1, 21}, {18, 2, 121}, {117, 2, 121}};
  for (const auto& s : sizes) {
    const Bytes contents(s.contents, 0x01);
    ASSERT_TRUE(buildFrame(contents.data(), contents.size(), &frame));
    ASSERT_TRUE(buildReport(frame, &report));
    EXPECT_EQ(report.bytes[0], s.id) << s.contents;
    EXPECT_EQ(report.length, s.length) << s.contents;
  }
}

struct ReadCase {
  const char* name;
  Bytes input;  // as read, report id first
  FrameError error;
  Bytes contents;  // on success: status byte first
};

TEST(CsafeFrame, ReadsReplyFramesAndRejectsBrokenOnesWithAReason) {
  const Bytes strokeReply = {0x09, 0x1A, 0x03, 0xBF, 0x01, 0x04};
  Bytes report1(21, 0x00);
  report1[0] = 0x01;
  const Bytes wire = {0xF1, 0x09, 0x1A, 0x03, 0xBF, 0x01, 0x04, 0xAA, 0xF2};
  std::copy(wire.begin(), wire.end(), report1.begin() + 1);
  Bytes report2(121, 0x00);
  report2[0] = 0x02;
  std::copy(wire.begin(), wire.end(), report2.begin() + 1);

  const ReadCase cases[] = {
      {"stroke state reply, no padding",
       {0x01, 0xF1, 0x09, 0x1A, 0x03, 0xBF, 0x01, 0x04, 0xAA, 0xF2},
       FrameError::None,
       strokeReply},
      {"in report 1, padded", report1, FrameError::None, strokeReply},
      {"in report 2, padded", report2, FrameError::None, strokeReply},
      {"without a report id", wire, FrameError::None, strokeReply},
      {"junk after the stop flag",
       {0x02, 0xF1, 0x05, 0x05, 0xF2, 0xF1, 0x33, 0xF3},
       FrameError::None,
       {0x05}},
      {"stuffed contents and checksum",
       {0x01, 0xF1, 0xF3, 0x02, 0x01, 0xF3, 0x03, 0xF2},
       FrameError::None,
       {0xF2, 0x01}},
      {"bad checksum",
       {0x01, 0xF1, 0x09, 0x1A, 0x03, 0xBF, 0x01, 0x04, 0xAB, 0xF2},
       FrameError::BadChecksum,
       {}},
      {"missing stop flag",
       {0x01, 0xF1, 0x09, 0x1A, 0x03, 0xBF, 0x01, 0x04, 0xAA, 0x00, 0x00},
       FrameError::NoStopFlag,
       {}},
      {"stray start flag",
       {0x01, 0xF1, 0x09, 0x1A, 0xF1, 0x09, 0x09, 0xF2},
       FrameError::StrayStartFlag,
       {}},
      {"stray extended start flag",
       {0x01, 0xF1, 0x09, 0xF0, 0x09, 0xF2},
       FrameError::StrayStartFlag,
       {}},
      {"truncated: flags only", {0x01, 0xF1, 0xF2}, FrameError::Truncated, {}},
      {"truncated: a checksum without status", {0x01, 0xF1, 0x00, 0xF2}, FrameError::Truncated, {}},
      {"truncated: cut inside a stuffed byte",
       {0x01, 0xF1, 0x09, 0xF3},
       FrameError::NoStopFlag,
       {}},
      {"stuffing beyond 03",
       {0x01, 0xF1, 0x09, 0xF3, 0x04, 0x09, 0xF2},
       FrameError::BadStuffing,
       {}},
      {"padding only", Bytes(21, 0x00), FrameError::NoStartFlag, {}},
      {"nothing", {}, FrameError::NoStartFlag, {}},
  };
  for (const ReadCase& c : cases) {
    FrameContents contents;
    contents.length = 99;
    EXPECT_EQ(readFrame(c.input.data(), c.input.size(), &contents), c.error) << c.name;
    if (c.error == FrameError::None) {
      EXPECT_EQ(Bytes(contents.bytes, contents.bytes + contents.length), c.contents) << c.name;
    } else {
      EXPECT_EQ(contents.length, 0u) << c.name;
      EXPECT_STRNE(frameErrorText(c.error), "ok") << c.name;
    }
  }
}

TEST(CsafeFrame, ForcePlotReplyReadsAsTheResponseArrayTheMonitorLayerExpects) {
  // 1A 23 6B 21, the valid byte count, 32 bytes: 4 points and zeros.
  Bytes contents = {0x81, 0x1A, 0x23, 0x6B, 0x21, 0x08, 0x10,
                    0x00, 0xF0, 0x00, 0x20, 0x01, 0xF3, 0x00};
  contents.resize(1 + 4 + 33, 0x00);
  const Bytes wire = framed(contents);
  ASSERT_FALSE(wire.empty());
  FrameContents read;
  std::size_t end = 0;
  ASSERT_EQ(readFrame(wire.data(), wire.size(), &read, &end), FrameError::None);
  EXPECT_EQ(end, wire.size());
  ASSERT_EQ(read.length, contents.size());
  EXPECT_EQ(Bytes(read.bytes, read.bytes + read.length), contents);
  // Elements after the status byte: 1A at 0, the plot byte count at 4, the points from 5.
  EXPECT_EQ(read.bytes[1 + 0], 0x1A);
  EXPECT_EQ(read.bytes[1 + 4], 0x08);
  EXPECT_EQ(read.bytes[1 + 7], 0xF0);
}

}  // namespace
}  // namespace kelvane::test
