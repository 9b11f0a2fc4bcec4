// scripts/install-udev-rule, run for real into a folder of its own: the desktop rule, the
// group-and-mode rule of --group, a group name that could change the rule refused, and a
// clear message where udev is absent. udevadm is a stub that notes its calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvane::test {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The source tree, as the build folder's cache names it.
std::string sourceFolder() {
  const char* build = std::getenv("KELVANE_BINARY_DIR");
  if (!build) return "";
  std::ifstream cache(std::string(build) + "/CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}

class InstallUdevRule : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvane-udev-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    rules = folder + "/rules.d";
    bin = folder + "/bin";
    ASSERT_EQ(mkdir(rules.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // Only the tools the script needs, so that whether udevadm is there is the test's choice.
    for (const char* tool :
         {"bash", "env", "sed", "id", "install", "mktemp", "getent", "rm", "dirname", "cat"}) {
      const std::string link =
          "ln -s \"$(command -v " + std::string(tool) + ")\" " + bin + "/" + tool;
      ASSERT_EQ(std::system(link.c_str()), 0) << tool;
    }
    source = sourceFolder();
    ASSERT_FALSE(source.empty());
    script = source + "/scripts/install-udev-rule";
  }
  void TearDown() override { std::system(("rm -rf " + folder).c_str()); }

  void addUdevadm() {
    const std::string stub = bin + "/udevadm";
    std::ofstream(stub) << "#!/bin/sh\necho \"$@\" >> " << folder << "/udevadm.calls\n";
    chmod(stub.c_str(), 0755);
  }

  // The script's exit status; its output in output.
  int run(const std::string& arguments) {
    const std::string command = "env -i PATH=" + bin + " KELVANE_UDEV_RULES_DIR=" + rules + " " +
                                bin + "/bash " + script + " " + arguments + " > " + folder +
                                "/out 2>&1";
    const int status = std::system(command.c_str());
    output = readAll(folder + "/out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string installed() { return readAll(rules + "/70-kelvane-ergometer.rules"); }

  std::string folder, rules, bin, source, script, output;
};

TEST_F(InstallUdevRule, InstallsTheDesktopRuleOrTheGroupRuleAndRefusesWhatIsNoGroupName) {
  addUdevadm();
  ASSERT_EQ(run(""), 0) << output;
  EXPECT_EQ(installed(), readAll(source + "/udev/70-kelvane-ergometer.rules"));
  EXPECT_NE(installed().find("TAG+=\"uaccess\""), std::string::npos);

  ASSERT_EQ(run("--group root"), 0) << output;
  EXPECT_NE(installed().find("KERNEL==\"hidraw*\", ATTRS{idVendor}==\"17a4\", GROUP=\"root\", "
                             "MODE=\"0660\""),
            std::string::npos)
      << installed();
  EXPECT_EQ(installed().find("uaccess"), std::string::npos);

  const struct {
    const char* argument;
    int status;
    const char* says;
  } refused[] = {
      {"--group 'x\", MODE=\"0666'", 2, "is not a group name"},
      {"--group kelvane-no-such-group", 1, "there is no group 'kelvane-no-such-group'"},
      {"--group", 2, "needs a group name"},
      {"--colour", 2, "unknown argument"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(run(c.argument), c.status) << c.argument;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.argument << ": " << output;
    // The rule installed before stays as it was.
    EXPECT_NE(installed().find("GROUP=\"root\""), std::string::npos) << c.argument;
  }
}

TEST_F(InstallUdevRule, WithoutUdevItSaysSoAndInstallsNothing) {
  EXPECT_EQ(run(""), 1);
  EXPECT_NE(output.find("udev is not on this system"), std::string::npos) << output;
  EXPECT_EQ(access((rules + "/70-kelvane-ergometer.rules").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace kelvane::test
