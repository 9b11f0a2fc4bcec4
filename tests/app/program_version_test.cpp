// One version: the project() line of CMakeLists.txt. The program, the man page the package
// installs, the Windows resources and the installer's build take it from there; none of them
// may write a version of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/program_identity.h"

namespace kelvane::test {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path << " cannot be read";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sourceFile(const std::string& relative) {
  const char* root = std::getenv("KELVANE_SOURCE_DIR");
  return fileText(std::string(root ? root : "..") + "/" + relative);
}

std::string projectVersion() {
  std::smatch found;
  const std::string cmake = sourceFile("CMakeLists.txt");
  if (!std::regex_search(cmake, found, std::regex("\nproject\\(kelvane VERSION ([0-9.]+) ")))
    return "";
  return found[1];
}

TEST(ProgramVersion, TheProgramTheManPageAndTheBuildsTakeTheProjectsVersion) {
  const std::string version = projectVersion();
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(kProgramVersion, version);
  EXPECT_EQ(kAboutVersionLine, "Kelvane version " + version);

  const char* build = std::getenv("KELVANE_BINARY_DIR");
  const std::string manPage = fileText(std::string(build ? build : ".") + "/package/kelvane.1");
  EXPECT_EQ(manPage.substr(0, manPage.find('\n')).find("\"Kelvane " + version + "\""),
            manPage.find("\"Kelvane "))
      << manPage.substr(0, 80);

  // The sources that once wrote the version themselves now take it.
  EXPECT_NE(sourceFile("docs/kelvane.1").find("\"Kelvane @PROJECT_VERSION@\""), std::string::npos);
  EXPECT_NE(sourceFile("app/win32/kelvane.rc").find("KELVANE_ABOUT_VERSION_LINE"),
            std::string::npos);
  EXPECT_NE(sourceFile("Makefile").find("WIN_VERSION = $(shell sed -n 's/^project.kelvane VERSION"),
            std::string::npos);
  EXPECT_EQ(sourceFile("app/win32/kelvane.rc").find("Kelvane version " + version),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane::test
