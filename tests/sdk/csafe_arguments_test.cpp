// The argument checks both device backends make before an exchange: the buffers, the bounds
// of the length and of each element, taken at their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/csafe_arguments.h"

namespace kelvane::test {
namespace {

struct ArgumentsCase {
  const char* name;
  std::vector<std::uint32_t> command;
  bool commandGiven;
  bool lengthGiven;
  bool responseGiven;
  bool valid;
};

class CommandArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandArguments, AreTakenOnlyWithEveryBufferAndOneToSixtyFourBytes) {
  const ArgumentsCase& c = GetParam();
  std::vector<std::uint32_t> command = c.command;
  std::uint16_t length = 64;
  std::uint32_t response[64] = {};
  EXPECT_EQ(commandArgumentsValid(static_cast<std::uint16_t>(command.size()),
                                  c.commandGiven ? command.data() : nullptr,
                                  c.lengthGiven ? &length : nullptr,
                                  c.responseGiven ? response : nullptr),
            c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandArguments,
    ::testing::Values(ArgumentsCase{"OneByte", {0x81}, true, true, true, true},
                      ArgumentsCase{"SixtyFourBytes", std::vector<std::uint32_t>(64, 0xFF), true,
                                    true, true, true},
                      ArgumentsCase{"Empty", {}, true, true, true, false},
                      ArgumentsCase{"SixtyFiveElements", std::vector<std::uint32_t>(65, 0x81), true,
                                    true, true, false},
                      ArgumentsCase{
                          "AnElementAboveAByte", {0x1A, 0x01, 0x100}, true, true, true, false},
                      ArgumentsCase{"NoCommand", {0x81}, false, true, true, false},
                      ArgumentsCase{"NoResponseLength", {0x81}, true, false, true, false},
                      ArgumentsCase{"NoResponseArray", {0x81}, true, true, false, false}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvane::test
