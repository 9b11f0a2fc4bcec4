// Where the summary secret comes from, and that no error ever shows it.
#include "app/settings/summary_secret.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "app/posix/file_settings_store.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

constexpr const char* kGoodSecret = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
constexpr const char* kOtherSecret = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|";

// The error text for a malformed secret, checked to name where it came from and never to
// show the value.
std::string errorOf(test::MemorySettingsStore& store) {
  try {
    loadSummarySecret(store);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return std::string();
}

TEST(SummarySecret, EnvironmentComesFirst) {
  test::ScopedEnvironment secret("KELVANE_SUMMARY_SECRET", kGoodSecret);
  test::MemorySettingsStore store;
  store.texts["summarySecret"] = kOtherSecret;
  EXPECT_EQ(loadSummarySecret(store), kGoodSecret);
  EXPECT_EQ(store.writes, 0);
}

TEST(SummarySecret, SettingComesNext) {
  test::ScopedEnvironment secret("KELVANE_SUMMARY_SECRET", std::nullopt);
  test::MemorySettingsStore store;
  store.texts["summarySecret"] = kOtherSecret;
  EXPECT_EQ(loadSummarySecret(store), kOtherSecret);
  EXPECT_EQ(store.writes, 0);
}

TEST(SummarySecret, FreshSecretIsStoredAndKept) {
  test::ScopedEnvironment secret("KELVANE_SUMMARY_SECRET", std::nullopt);
  test::TemporaryTestFolder root;
  FileSettingsStore store(root / "Kelvane");
  const std::string fresh = loadSummarySecret(store);
  EXPECT_TRUE(isWellFormedSummarySecret(fresh));
  EXPECT_EQ(test::readFile(root / "Kelvane/summarySecret"), std::optional<std::string>(fresh));
  EXPECT_EQ(test::permissionsOf(root / "Kelvane/summarySecret"), 0600u);
  // The next start finds the same secret.
  EXPECT_EQ(loadSummarySecret(store), fresh);
}

TEST(SummarySecret, FreshSecretsAreWellFormedAndDiffer) {
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 200; ++i) {
    const std::string secret = generateSummarySecret();
    ASSERT_TRUE(isWellFormedSummarySecret(secret)) << i;
    seen.insert(secret);
    characters.insert(secret.begin(), secret.end());
  }
  EXPECT_EQ(seen.size(), 200u);
  // 6000 draws from 94 characters reach them all but with negligible odds.
  EXPECT_EQ(characters.size(), 94u);
}

TEST(SummarySecret, FormIsThirtyPrintableCharactersWithoutSpaces) {
  EXPECT_TRUE(isWellFormedSummarySecret(kGoodSecret));
  EXPECT_TRUE(isWellFormedSummarySecret(kOtherSecret));
  const std::string good = kGoodSecret;
  for (const std::string& bad :
       {std::string(), good.substr(0, 29), good + "x", good.substr(0, 29) + " ",
        good.substr(0, 29) + "\n", good.substr(0, 29) + "\x7f", good.substr(0, 29) + "\xc3",
        std::string("abcdefghijklmn\0pqrstuvwxyz0123", 30)}) {
    EXPECT_FALSE(isWellFormedSummarySecret(bad)) << bad;
  }
}

TEST(SummarySecret, MalformedSecretIsAnErrorNamingItsPlaceNotItsValue) {
  const std::string malformedValue = "short-secret-value";
  {
    test::ScopedEnvironment secret("KELVANE_SUMMARY_SECRET", malformedValue);
    test::MemorySettingsStore store;
    store.texts["summarySecret"] = kGoodSecret;  // not used: the environment wins
    const std::string text = errorOf(store);
    EXPECT_NE(text.find("KELVANE_SUMMARY_SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find(malformedValue), std::string::npos) << text;
  }
  {
    test::ScopedEnvironment secret("KELVANE_SUMMARY_SECRET", "");
    test::MemorySettingsStore store;
    EXPECT_NE(errorOf(store).find("KELVANE_SUMMARY_SECRET"), std::string::npos);
  }
  test::ScopedEnvironment secret("KELVANE_SUMMARY_SECRET", std::nullopt);
  test::MemorySettingsStore store;
  store.texts["summarySecret"] = malformedValue;
  const std::string text = errorOf(store);
  EXPECT_NE(text.find("summarySecret"), std::string::npos) << text;
  EXPECT_EQ(text.find(malformedValue), std::string::npos) << text;
  EXPECT_EQ(store.writes, 0) << "a malformed secret must not be replaced";
}

TEST(SummarySecret, FreshSecretThatCannotBeStoredIsAnError) {
  test::ScopedEnvironment secret("KELVANE_SUMMARY_SECRET", std::nullopt);
  test::MemorySettingsStore store;
  store.failValueWrites = true;
  EXPECT_NE(errorOf(store).find("summarySecret"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::test
