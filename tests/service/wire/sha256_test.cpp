#include "service/wire/sha256.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace kelvane::test {
namespace {

struct DigestCase {
  const char* name;
  std::string text;
  const char* hex;
};

// The first n letters of "abc...z" repeated: the lengths sit on both sides of the point
// where the length field no longer fits the last block (55/56) and of each block edge.
std::string alphabetPrefix(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

void PrintTo(const DigestCase& digestCase, std::ostream* os) {
  *os << digestCase.name;
}

std::string caseName(const ::testing::TestParamInfo<DigestCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) {
    name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
  }
  return name;
}

class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Vectors, MatchesReferenceDigest) {
  EXPECT_EQ(kelvane::sha256Hex(GetParam().text), GetParam().hex) << GetParam().name;
}

// Standard vectors, and digests of the padding edges computed with an independent tool.
INSTANTIATE_TEST_SUITE_P(
    StandardAndPaddingEdges, Sha256Vectors,
    ::testing::Values(
        DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"896 bits",
                   "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklm"
                   "nopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                   "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        DigestCase{"55 bytes", alphabetPrefix(55),
                   "595615dbe4f0f407ae397d08b4c2cb870cb9b0e11937416f950c5160acf9c005"},
        DigestCase{"56 bytes", alphabetPrefix(56),
                   "784f623b787495078e93ff28a25b581df0584055a7e71d8cd90c454716b92f51"},
        DigestCase{"63 bytes", alphabetPrefix(63),
                   "5ca3e1ef5207490eac01a795e5cc94d59582a5118bf9534665c8668d87aa647c"},
        DigestCase{"64 bytes", alphabetPrefix(64),
                   "2fcd5a0d60e4c941381fcc4e00a4bf8be422c3ddfafb93c809e8d1e2bfffae8e"},
        DigestCase{"65 bytes", alphabetPrefix(65),
                   "1b3cd1877ab2f2f19f7be001722554f336cb799df0329de0bb4c118dc6abc06d"},
        DigestCase{"119 bytes", alphabetPrefix(119),
                   "faef67da856d6fd9c8d12f9ed0a4fefd3cf0ce085ab43e2907418d457e3c354b"},
        DigestCase{"120 bytes", alphabetPrefix(120),
                   "c9512b08619c19fbb503c7da6b46ef20301e5f7a7a5f43989182398536f5c5c8"},
        DigestCase{"128 bytes", alphabetPrefix(128),
                   "6c05be2c4268843ae47e68e611277ce62c02153f2f4d2e1e2a1a4b44f766cf74"},
        DigestCase{"a million a", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    caseName);

TEST(Sha256, BytesAboveSevenBitsAreHashedAsUnsigned) {
  // "\xff\x80" hashed as bytes 0xFF 0x80; a signed-char slip changes the digest.
  EXPECT_EQ(kelvane::sha256Hex(std::string("\xff\x80", 2)),
            "85c61621ebd04403f66d96fe300cf10b3844de7358184f1276cb08790fd135f1");
}

}  // namespace
}  // namespace kelvane::test
