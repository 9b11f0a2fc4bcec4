// The console's menu fed line by line, with a recording server and file opener.
#include "app/posix/console_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

TEST(MenuCommands, LettersAndWordsInAnyCase) {
  const std::vector<std::pair<const char*, MenuCommand>> table = {
      {"a", MenuCommand::About},         {"About", MenuCommand::About},
      {" p ", MenuCommand::Attributes},  {"ATTRIBUTES", MenuCommand::Attributes},
      {"l", MenuCommand::Log},           {"log\r", MenuCommand::Log},
      {"x", MenuCommand::Exit},          {"exit", MenuCommand::Exit},
      {"m", MenuCommand::MoreInfo},      {"More info", MenuCommand::MoreInfo},
      {"", MenuCommand::None},           {"  \t", MenuCommand::None},
      {"q", MenuCommand::Unknown},       {"ab", MenuCommand::Unknown},
      {"exit now", MenuCommand::Unknown}};
  for (const auto& [line, command] : table) EXPECT_EQ(parseMenuCommand(line), command) << line;
}

class ConsoleMenuTest : public ::testing::Test {
 protected:
  ConsoleMenu::Context context() {
    ConsoleMenu::Context c;
    c.ui = &ui;
    c.log = &log;
    c.store = &store;
    c.setPort = [this](std::uint16_t port) {
      portsSet.push_back(port);
      return std::string();
    };
    c.openFile = [this](const std::string& path, const std::string&) { opened.push_back(path); };
    c.logPath = "/tmp/x/Kelvane.Log";
    c.helpPath = "/opt/kelvane/help.rtf";
    return c;
  }
  // Feeds lines and returns what the menu said to the user meanwhile.
  std::string feed(std::initializer_list<const char*> lines) {
    ui.str("");
    for (const char* line : lines) lastStep = menu.handleLine(line);
    return ui.str();
  }

  std::ostringstream ui;
  std::ostringstream log;
  test::MemorySettingsStore store;
  std::vector<std::uint16_t> portsSet;
  std::vector<std::string> opened;
  ConsoleMenu menu{context(), 9002};
  ConsoleMenu::Step lastStep = ConsoleMenu::Step::Continue;
};

TEST_F(ConsoleMenuTest, BannerShowsAddressLogAndCommands) {
  menu.showBanner();
  const std::string text = ui.str();
  EXPECT_NE(text.find("Kelvane version 0.5"), std::string::npos) << text;
  EXPECT_NE(text.find("ws://localhost:9002/pm3"), std::string::npos) << text;
  EXPECT_NE(text.find("Dashboard: http://localhost:9002/\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/tmp/x/Kelvane.Log"), std::string::npos) << text;
  for (const char* command : {"About...", "Attributes...", "Log...", "Exit"}) {
    EXPECT_NE(text.find(command), std::string::npos) << command;
  }
}

TEST_F(ConsoleMenuTest, AttributesShowsPortAndAppliesTheNextLine) {
  EXPECT_NE(feed({"p"}).find("Port: 9002"), std::string::npos);
  const std::string said = feed({"9005"});
  EXPECT_NE(said.find("ws://localhost:9005/pm3"), std::string::npos) << said;
  EXPECT_NE(said.find("http://localhost:9005/"), std::string::npos) << said;
  EXPECT_EQ(portsSet, std::vector<std::uint16_t>{9005});
  EXPECT_EQ(menu.currentPort(), 9005u);
  EXPECT_EQ(store.numbers.at("port"), 9005u);
  EXPECT_EQ(log.str(), "Success writing to Registry.");
  // The entry was taken as a port, so the following line is a command again.
  EXPECT_NE(feed({"p"}).find("Port: 9005"), std::string::npos);
}

TEST_F(ConsoleMenuTest, BadEntryShowsNotAValidPortNumberAndChangesNothing) {
  const std::string said = feed({"attributes", "x"});
  EXPECT_NE(said.find("Not a valid port number"), std::string::npos) << said;
  EXPECT_EQ(lastStep, ConsoleMenu::Step::Continue) << "an entry is not a command";
  EXPECT_TRUE(portsSet.empty());
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(menu.currentPort(), 9002u);
}

TEST_F(ConsoleMenuTest, EmptyOrSameEntryChangesNothing) {
  feed({"p", "", "p", "9002"});
  EXPECT_TRUE(portsSet.empty());
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(log.str(), "");
}

TEST_F(ConsoleMenuTest, StoredPortAbove65535IsShownAsStored) {
  ConsoleMenu wide(context(), 70000);
  ui.str("");
  wide.showBanner();
  EXPECT_NE(ui.str().find("ws://localhost:4464/pm3"), std::string::npos) << ui.str();
  ui.str("");
  wide.handleLine("p");
  EXPECT_NE(ui.str().find("Port: 70000"), std::string::npos) << ui.str();
}

TEST_F(ConsoleMenuTest, AboutOffersMoreInfoWhichOpensTheHelpDocument) {
  const std::string said = feed({"a"});
  EXPECT_NE(said.find("Kelvane version 0.5"), std::string::npos) << said;
  EXPECT_NE(said.find("More info"), std::string::npos) << said;
  feed({"m"});
  EXPECT_EQ(opened, std::vector<std::string>{"/opt/kelvane/help.rtf"});
  // Only right after About.
  EXPECT_NE(feed({"m"}).find("Unknown command"), std::string::npos);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ConsoleMenuTest, CommandAfterAboutRunsAsUsual) {
  feed({"a", "x"});
  EXPECT_EQ(lastStep, ConsoleMenu::Step::Exit);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ConsoleMenuTest, LogOpensTheLogFileAfterFlushingIt) {
  feed({"l"});
  EXPECT_EQ(opened, std::vector<std::string>{"/tmp/x/Kelvane.Log"});
}

TEST_F(ConsoleMenuTest, ExitEndsAndUnknownInputGetsOneLineHint) {
  const std::string said = feed({"hello"});
  EXPECT_EQ(lastStep, ConsoleMenu::Step::Continue);
  EXPECT_NE(said.find("Unknown command 'hello'"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_EQ(feed({""}), "");
  feed({"exit"});
  EXPECT_EQ(lastStep, ConsoleMenu::Step::Exit);
}

}  // namespace
}  // namespace kelvane::test
