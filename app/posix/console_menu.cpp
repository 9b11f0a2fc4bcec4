#include "app/posix/console_menu.h"

#include <cctype>

#include "app/port_entry.h"
#include "app/program_identity.h"
#include "app/served_source.h"
#include "app/settings/port_setting.h"
#include "app/whole_number.h"

namespace kelvane {

MenuCommand parseMenuCommand(const std::string& line) {
  std::string word(trimAsciiSpace(line));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word.empty()) return MenuCommand::None;
  if (word == "a" || word == "about") return MenuCommand::About;
  if (word == "p" || word == "attributes") return MenuCommand::Attributes;
  if (word == "l" || word == "log") return MenuCommand::Log;
  if (word == "x" || word == "exit") return MenuCommand::Exit;
  if (word == "m" || word == "more" || word == "more info") return MenuCommand::MoreInfo;
  return MenuCommand::Unknown;
}

ConsoleMenu::ConsoleMenu(Context context, std::uint32_t currentPort)
    : context_(std::move(context)), currentPort_(currentPort) {}

void ConsoleMenu::showBanner() {
  showStart();
  showCommands();
}

void ConsoleMenu::showStart() {
  std::ostream& ui = *context_.ui;
  ui << kAboutVersionLine << ": rowing-ergometer data for web pages\n";
  if (!context_.served.empty()) ui << "Serving " << context_.served << "\n";
  if (!context_.noMonitorAdvice.empty()) ui << context_.noMonitorAdvice << "\n";
  showAddress();
  ui << "Log file: " << context_.logPath << "\n" << std::flush;
}

void ConsoleMenu::showAddress() {
  const PageAddresses addresses =
      pageAddresses(portToServe(currentPort_), context_.listenAddress, context_.machineAddresses);
  std::ostream& ui = *context_.ui;
  ui << "Clients connect to " << addresses.webSocket << "\n"
     << "Dashboard: " << addresses.dashboard << "\n";
  if (!addresses.networkDashboards.empty()) {
    ui << "On this network (a phone or tablet):";
    for (const std::string& address : addresses.networkDashboards) ui << " " << address;
    ui << "\n";
  }
}

void ConsoleMenu::showListenProblem(const std::string& problem) {
  *context_.ui << problem << ", so nothing is served.\n"
               << "Enter p to choose another port (or start kelvane with --port N).\n"
               << std::flush;
}

void ConsoleMenu::showCommands() {
  *context_.ui << "Commands: a = About..., p = Attributes... (port), l = Log..., x = Exit\n";
}

void ConsoleMenu::showPrompt() {
  if (!context_.terminal) return;
  *context_.ui << "> " << std::flush;
}

void ConsoleMenu::endOfInput() {
  if (!context_.terminal) return;
  *context_.ui << "\nEnd of input: the server goes on; end it with Ctrl-C or SIGTERM.\n"
               << std::flush;
}

ConsoleMenu::Step ConsoleMenu::handleLine(const std::string& line) {
  std::ostream& ui = *context_.ui;
  switch (awaiting_) {
    case Awaiting::PortEntry: {
      awaiting_ = Awaiting::Command;
      std::string refusal;
      const PortEntryVerdict verdict = applyPortEntry(line, currentPort_, *context_.store,
                                                      context_.setPort, *context_.log, &refusal);
      if (verdict == PortEntryVerdict::Invalid) {
        ui << kNotValidPortText << "\n";
      } else if (verdict == PortEntryVerdict::Refused) {
        ui << refusal << ": the port stays " << currentPort_ << ", nothing is stored.\n";
      } else if (verdict == PortEntryVerdict::NewPort) {
        ui << "Port changed to " << currentPort_ << ".\n";
        showAddress();
      } else {
        ui << "Port unchanged.\n";
      }
      return Step::Continue;
    }
    case Awaiting::MoreInfoOrCommand: {
      awaiting_ = Awaiting::Command;
      const MenuCommand command = parseMenuCommand(line);
      if (command == MenuCommand::MoreInfo) {
        context_.openFile(context_.helpPath, "Help document");
        return Step::Continue;
      }
      return handleCommand(command, line);
    }
    case Awaiting::Command: break;
  }
  return handleCommand(parseMenuCommand(line), line);
}

ConsoleMenu::Step ConsoleMenu::handleCommand(MenuCommand command, const std::string& line) {
  std::ostream& ui = *context_.ui;
  switch (command) {
    case MenuCommand::None: return Step::Continue;
    case MenuCommand::About:
      ui << kAboutVersionLine << "\n"
         << kAboutNoticeLine << "\n"
         << "More info: enter m to open the help document.\n";
      awaiting_ = Awaiting::MoreInfoOrCommand;
      return Step::Continue;
    case MenuCommand::Attributes:
      // The stored value is shown as stored, even above 65535.
      ui << "Port: " << currentPort_ << "\n"
         << "Enter a new port (1 to 65535), or an empty line to keep it:\n";
      awaiting_ = Awaiting::PortEntry;
      return Step::Continue;
    case MenuCommand::Log:
      // So the file opened holds what has been written so far.
      context_.log->flush();
      context_.openFile(context_.logPath, "Log file");
      return Step::Continue;
    case MenuCommand::Exit: return Step::Exit;
    case MenuCommand::MoreInfo:
    case MenuCommand::Unknown: break;
  }
  ui << "Unknown command '" << std::string(trimAsciiSpace(line))
     << "': enter a (about), p (attributes), l (log) or x (exit).\n";
  return Step::Continue;
}

}  // namespace kelvane
