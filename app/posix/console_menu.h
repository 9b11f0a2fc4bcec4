// The console's menu, in the tray menu's place: the four commands About, Attributes, Log
// and Exit, read one per line as a letter or a word. It is fed whole lines and answers on
// the user's stream (standard error; standard output is the log). It owns currentPort, the
// port as last read or written. Used from the shell's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/port_entry.h"
#include "app/settings/settings_store.h"

namespace kelvane {

enum class MenuCommand { None, About, Attributes, Log, Exit, MoreInfo, Unknown };

// "a"/"about", "p"/"attributes", "l"/"log", "x"/"exit", "m"/"more"/"more info" (only
// meant after About), in any case, with white space around; None for an empty line.
MenuCommand parseMenuCommand(const std::string& line);

class ConsoleMenu {
 public:
  struct Context {
    std::ostream* ui;   // where the menu talks to the user
    std::ostream* log;  // where writePortSetting reports (the log file)
    SettingsStore* store;
    MoveServerToPort setPort;  // moves the running server, or says why it cannot
    // Opens a file for the user (path, label such as "Log file").
    std::function<void(const std::string&, const std::string&)> openFile;
    std::string logPath;
    std::string helpPath;
    // What is served (app/served_source.h), and when it is the monitors on USB and none was
    // found, what to try next; shown in the banner.
    std::string served;
    std::string noMonitorAdvice;
    // Where the server listens (empty: every interface) and this machine's network
    // addresses, for the addresses shown.
    std::string listenAddress;
    std::vector<std::string> machineAddresses;
    // A user at a terminal: prompts and the end-of-input notice are shown. Without one
    // (a service, a script feeding commands through a pipe) the commands are still taken,
    // without them.
    bool terminal = true;
  };

  enum class Step { Continue, Exit };

  ConsoleMenu(Context context, std::uint32_t currentPort);

  // The program's name and version, what is served, the addresses pages use, the log
  // file's path, and the commands.
  void showBanner();
  // The banner without the commands, for a run without a terminal (no menu).
  void showStart();
  // The server cannot listen (problem says why, e.g. the port is in use): what to do.
  void showListenProblem(const std::string& problem);
  void showCommands();
  void showPrompt();
  // Says that the program goes on without input and how to end it.
  void endOfInput();

  // Handles one line of input (without its line end).
  Step handleLine(const std::string& line);

  std::uint32_t currentPort() const { return currentPort_; }

 private:
  enum class Awaiting { Command, PortEntry, MoreInfoOrCommand };

  Step handleCommand(MenuCommand command, const std::string& line);
  void showAddress();

  Context context_;
  std::uint32_t currentPort_;
  Awaiting awaiting_ = Awaiting::Command;
};

}  // namespace kelvane
