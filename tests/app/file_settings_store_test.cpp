// The settings store on Linux and the port setting kept in it.
#include "app/posix/file_settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "app/settings/number_setting.h"
#include "app/settings/port_setting.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

class FileSettingsStoreTest : public ::testing::Test {
 protected:
  std::string settingsFolder() const { return root / "config/Morwen/Kelvane"; }

  test::TemporaryTestFolder root;
  FileSettingsStore store{root / "config/Morwen/Kelvane"};
};

TEST_F(FileSettingsStoreTest, AbsentPortReadsAsDefault) {
  EXPECT_EQ(store.readNumber("port"), std::nullopt);
  EXPECT_EQ(readPortSetting(store), 9002u);
}

TEST_F(FileSettingsStoreTest, NumbersAndTextsRoundTrip) {
  ASSERT_TRUE(store.writeNumber("port", 4294967295u));
  ASSERT_TRUE(store.writeText("simulate", "strokes=20 distance=500\n"));
  EXPECT_EQ(store.readNumber("port"), std::optional<std::uint32_t>(4294967295u));
  EXPECT_EQ(test::readFile(settingsFolder() + "/port"), std::optional<std::string>("4294967295"));
  // A text is kept as itself, line end included.
  EXPECT_EQ(store.readText("simulate"), std::optional<std::string>("strokes=20 distance=500\n"));
}

// A stored port of 70000 once served its low 16 bits (4464), a port nobody chose.
TEST_F(FileSettingsStoreTest, PortAbove65535IsRefusedNotCutToItsLow16Bits) {
  ASSERT_TRUE(store.writeNumber("port", 70000));
  EXPECT_THROW(readPortSetting(store), SettingRefused);
}

TEST_F(FileSettingsStoreTest, StoredValueThatIsNotANumberIsNoNumberAndThePortRefusesIt) {
  ASSERT_TRUE(store.openForWriting());
  for (const char* content : {"abc", "-1", "9002x", "4294967296", "90 02", "0x10"}) {
    test::writeFile(settingsFolder() + "/port", content);
    EXPECT_EQ(store.readNumber("port"), std::nullopt) << "'" << content << "'";
    EXPECT_THROW(readPortSetting(store), SettingRefused) << "'" << content << "'";
  }
  test::writeFile(settingsFolder() + "/port", "");
  EXPECT_EQ(readPortSetting(store), 9002u) << "empty is missing";
  // Written by hand, with a line end.
  test::writeFile(settingsFolder() + "/port", "9100\n");
  EXPECT_EQ(readPortSetting(store), 9100u);
}

TEST_F(FileSettingsStoreTest, UnreadableValueCountsAsAbsent) {
  // A folder in the value's place cannot be read as a file, even by root.
  ASSERT_EQ(::mkdir((root / "config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root / "config/Morwen").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(settingsFolder().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((settingsFolder() + "/port").c_str(), 0700), 0);
  EXPECT_EQ(store.readNumber("port"), std::nullopt);
  EXPECT_EQ(store.readText("port"), std::nullopt);
  EXPECT_EQ(readPortSetting(store), 9002u);
}

TEST_F(FileSettingsStoreTest, CreatesFoldersAndFilesForTheUserOnly) {
  const mode_t oldMask = ::umask(0);  // so the modes below come from the store alone
  const bool written = store.writeText("summarySecret", "x");
  ::umask(oldMask);
  ASSERT_TRUE(written);
  EXPECT_EQ(test::permissionsOf(root / "config"), 0700u);
  EXPECT_EQ(test::permissionsOf(root / "config/Morwen"), 0700u);
  EXPECT_EQ(test::permissionsOf(settingsFolder()), 0700u);
  EXPECT_EQ(test::permissionsOf(settingsFolder() + "/summarySecret"), 0600u);
}

TEST_F(FileSettingsStoreTest, ReplacingAValueIsAtomic) {
  ASSERT_TRUE(store.writeNumber("port", 9002));
  const std::string path = settingsFolder() + "/port";
  // A reader holding the old file keeps seeing the old value whole.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(reader, &before), 0);
  // Wider permissions on the old file do not carry over to the new one.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  ASSERT_TRUE(store.writeNumber("port", 12345));

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was changed in place";
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  char old[16] = {};
  EXPECT_EQ(::pread(reader, old, sizeof old - 1, 0), 4);
  EXPECT_STREQ(old, "9002");
  ::close(reader);
  EXPECT_EQ(store.readNumber("port"), std::optional<std::uint32_t>(12345));
  // Nothing but the value is left in the folder.
  EXPECT_EQ(entriesOf(settingsFolder()), std::vector<std::string>{"port"});
}

TEST_F(FileSettingsStoreTest, NamesCannotReachOutsideTheFolder) {
  for (const char* name : {"", ".", "..", "../port", "a/b"}) {
    EXPECT_FALSE(store.writeText(name, "x")) << name;
    EXPECT_EQ(store.readText(name), std::nullopt) << name;
  }
}

TEST(FileSettingsStoreFolder, FollowsXdgConfigHomeElseHome) {
  {
    test::ScopedEnvironment config("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(FileSettingsStore::defaultSettingsFolder(), "/somewhere/config/Morwen/Kelvane");
  }
  test::ScopedEnvironment home("HOME", "/home/rower");
  for (const std::optional<std::string>& unusable :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/config")}) {
    test::ScopedEnvironment config("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(FileSettingsStore::defaultSettingsFolder(), "/home/rower/.config/Morwen/Kelvane");
  }
}

// The three texts of writePortSetting, for the three outcomes of a real store.
class WritePortSettingTest : public FileSettingsStoreTest {
 protected:
  std::string write(std::uint32_t port) {
    std::ostringstream log;
    writePortSetting(store, port, log);
    return log.str();
  }
};

TEST_F(WritePortSettingTest, StoresThePortAndReportsSuccess) {
  EXPECT_EQ(write(9003), "Success writing to Registry.");
  EXPECT_EQ(readPortSetting(store), 9003u);
}

TEST_F(WritePortSettingTest, UnreachableFolderReportsError2) {
  // A file where a folder should be: the settings folder cannot be made.
  test::writeFile(root / "config", "not a folder");
  EXPECT_EQ(write(9003), "Error2 writing to Registry.");
}

TEST_F(WritePortSettingTest, ValueThatCannotBeReplacedReportsError) {
  ASSERT_TRUE(store.openForWriting());
  ASSERT_EQ(::mkdir((settingsFolder() + "/port").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((settingsFolder() + "/port/keep").c_str(), 0700), 0);
  EXPECT_EQ(write(9003), "Error writing to Registry.");
  // The failed write leaves no temporary file behind.
  EXPECT_EQ(entriesOf(settingsFolder()), std::vector<std::string>{"port"});
}

}  // namespace
}  // namespace kelvane::test
