// kelvane_driver.exe: works the tray program from outside, as a user would, for the wine test.
// One command per run (the test script calls it step by step and takes screenshots between);
// it prints what it saw and exits 0 when the step's expectation held, 1 when it did not.
// Every wait polls with a generous timeout, so a loaded machine only makes it slower.
//
//   wait-main                      the hidden window "Kelvane" exists (and stays hidden)
//   tray MOUSE                     posts WM_TRAYICON (1001, MOUSE) to it: rbuttondown, lbuttonup
//   cursor-to-tray                 puts the mouse pointer on the taskbar's notification area
//   cursor-to-icon                 moves it onto the tray icon (its tip then shows)
//   wait-menu / wait-no-menu       a popup menu (class #32768) is shown / none is
//   keys KEY...                    types keys with SendInput: down, up, enter, esc, tab
//   wait-dialog CAPTION            a dialog with that caption is shown, centred on the desktop
//   wait-no-dialog CAPTION         no such dialog is left
//   layout CAPTION                 the dialog's size and controls are those of its resource
//   dialog-text CAPTION ID TEXT    control ID of the dialog holds TEXT
//   dialog-set CAPTION ID TEXT     types TEXT into control ID (replacing its text)
//   dialog-click CAPTION ID        clicks button ID of the dialog
//   dialog-close CAPTION           the dialog's close button (WM_SYSCOMMAND SC_CLOSE)
//   message-box CAPTION TEXT ID [ok]   a message box saying TEXT with exactly OK and Cancel
//                                  (with "ok": OK alone); clicks button ID
//   wait-title TEXT / close-title TEXT   a top-level window whose title contains TEXT
//   no-title TEXT                  there is no such window now
//   close-main / syscommand-close  WM_CLOSE / WM_SYSCOMMAND SC_CLOSE to the hidden window
//   icon present|absent            the tray icon 1001 of the hidden window is there / gone
//   icon-forget                    removes the icon behind the program's back (lost taskbar)
//   taskbar-created                broadcasts "TaskbarCreated", as a restarted shell does
//   read-log TEXT                  Kelvane.Log, opened while the program writes it, holds TEXT
//   record-args FILE ARG...        writes the arguments, one per line, to FILE (registered as
//                                  the web browser, it shows what the shell was asked to open)
#include <windows.h>
// shellapi.h builds on the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kTimeoutMs = 30000;
constexpr DWORD kPollMs = 50;
constexpr UINT kTrayIconId = 1001;
constexpr UINT kTrayMessage = WM_USER + 1;

[[noreturn]] void fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// Polls found() until it gives a window, or fails after the timeout.
template <typename Find>
HWND waitFor(const std::string& what, Find found) {
  for (DWORD waited = 0; waited < kTimeoutMs; waited += kPollMs) {
    if (HWND w = found()) return w;
    Sleep(kPollMs);
  }
  fail("timed out waiting for " + what);
}

template <typename Gone>
void waitUntil(const std::string& what, Gone done) {
  for (DWORD waited = 0; waited < kTimeoutMs; waited += kPollMs) {
    if (done()) return;
    Sleep(kPollMs);
  }
  fail("timed out waiting for " + what);
}

HWND mainWindow() {
  return FindWindowA("Kelvane", "Kelvane");
}

HWND requireMain() {
  HWND w = mainWindow();
  if (w == nullptr) fail("the hidden window \"Kelvane\" does not exist");
  return w;
}

HWND visibleWindow(const char* className, const char* title) {
  HWND w = FindWindowA(className, title);
  return (w != nullptr && IsWindowVisible(w)) ? w : nullptr;
}

HWND visibleMenu() {
  return visibleWindow("#32768", nullptr);
}

HWND dialog(const std::string& caption) {
  return visibleWindow("#32770", caption.c_str());
}

HWND requireDialog(const std::string& caption) {
  return waitFor("dialog \"" + caption + "\"", [&] { return dialog(caption); });
}

std::string windowText(HWND w) {
  char text[512] = {};
  GetWindowTextA(w, text, sizeof(text));
  return text;
}

std::string rectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

WORD keyCode(const std::string& name) {
  if (name == "down") return VK_DOWN;
  if (name == "up") return VK_UP;
  if (name == "enter") return VK_RETURN;
  if (name == "esc") return VK_ESCAPE;
  if (name == "tab") return VK_TAB;
  fail("unknown key " + name);
}

void pressKey(WORD key) {
  INPUT input[2] = {};
  input[0].type = INPUT_KEYBOARD;
  input[0].ki.wVk = key;
  input[1] = input[0];
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  if (SendInput(2, input, sizeof(INPUT)) != 2) fail("SendInput refused the key");
  Sleep(100);  // one key at a time, as a person types: the menu moves between them
}

// Whether the shell knows icon 1001 of the hidden window: a change of nothing succeeds only for
// an icon that exists.
bool iconPresent(HWND main) {
  NOTIFYICONDATAA data = {};
  data.cbSize = sizeof(data);
  data.hWnd = main;
  data.uID = kTrayIconId;
  data.uFlags = 0;
  return Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
}

struct TitleSearch {
  std::string part;
  HWND found = nullptr;
};

BOOL CALLBACK matchTitle(HWND w, LPARAM param) {
  auto* search = reinterpret_cast<TitleSearch*>(param);
  if (IsWindowVisible(w) && windowText(w).find(search->part) != std::string::npos) {
    search->found = w;
    return FALSE;
  }
  return TRUE;
}

HWND windowWithTitle(const std::string& part) {
  TitleSearch search{part};
  EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct ChildList {
  std::vector<HWND> children;
};

BOOL CALLBACK collectChild(HWND w, LPARAM param) {
  reinterpret_cast<ChildList*>(param)->children.push_back(w);
  return TRUE;
}

std::string className(HWND w) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof(name));
  return name;
}

void waitDialogCentred(const std::string& caption) {
  HWND d = requireDialog(caption);
  RECT desktop = {};
  RECT own = {};
  GetWindowRect(GetDesktopWindow(), &desktop);
  // The dialog is centred in its WM_INITDIALOG; give it the moment to get there.
  const auto centred = [&] {
    GetWindowRect(d, &own);
    const int x = desktop.left + ((desktop.right - desktop.left) - (own.right - own.left)) / 2;
    const int y = desktop.top + ((desktop.bottom - desktop.top) - (own.bottom - own.top)) / 2;
    return own.left == x && own.top == y;
  };
  for (DWORD waited = 0; !centred(); waited += kPollMs) {
    if (waited >= kTimeoutMs) {
      fail("dialog \"" + caption + "\" at " + rectText(own) + " is not centred on " +
           rectText(desktop));
    }
    Sleep(kPollMs);
  }
  std::printf("dialog \"%s\" at %s, centred on the desktop %s\n", caption.c_str(),
              rectText(own).c_str(), rectText(desktop).c_str());
}

// One control of a dialog resource, in template order; positions in dialog units.
struct ExpectedControl {
  const char* className;
  int id;                   // -1 for a control without an identifier of its own
  const char* text;         // nullptr: not compared (the icon, the entry field)
  int x, y, width, height;  // width 0: not compared (a static icon takes its icon's size)
  bool noPrefix = false;    // a static text that shows '&' as it is
};

struct ExpectedDialog {
  const char* caption;
  int width, height;
  std::vector<ExpectedControl> controls;
};

const std::vector<ExpectedDialog>& expectedDialogs() {
  static const std::vector<ExpectedDialog> dialogs = {
      {"About Kelvane",
       200,
       62,
       {{"Static", -1, nullptr, 14, 14, 0, 0},
        {"Static", -1, "Kelvane version 0.5", 42, 14, 114, 8, true},
        {"Static", -1, "Live rowing data for web pages", 42, 26, 200, 8},
        {"Button", IDOK, "OK", 40, 41, 50, 14},
        {"Button", IDCANCEL, "More info", 120, 41, 50, 14}}},
      {"Attributes",
       230,
       45,
       {{"Static", -1, "Port:", 5, 6, 114, 8, true},
        {"Edit", 112, nullptr, 66, 5, 50, 11},
        {"Button", IDOK, "OK", 100, 23, 50, 14},
        {"Button", IDCANCEL, "Cancel", 160, 23, 50, 14}}},
  };
  return dialogs;
}

bool withinPixel(double expected, long actual) {
  return actual >= expected - 1.5 && actual <= expected + 1.5;
}

// Checks the dialog against its resource. Pixels per dialog unit come from the client area,
// whose size in dialog units is known: MapDialogRect does not reach into another process.
void checkLayout(const std::string& caption) {
  const ExpectedDialog* expected = nullptr;
  for (const ExpectedDialog& d : expectedDialogs()) {
    if (caption == d.caption) expected = &d;
  }
  if (expected == nullptr) fail("no layout known for \"" + caption + "\"");
  HWND d = requireDialog(caption);
  const LONG style = GetWindowLongA(d, GWL_STYLE);
  const LONG wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  if ((style & wanted) != wanted)
    fail("dialog style lacks popup, caption, system menu or modal frame");
  RECT client = {};
  GetClientRect(d, &client);
  const double perUnitX = client.right / static_cast<double>(expected->width);
  const double perUnitY = client.bottom / static_cast<double>(expected->height);

  ChildList list;
  EnumChildWindows(d, collectChild, reinterpret_cast<LPARAM>(&list));
  if (list.children.size() != expected->controls.size()) {
    fail("dialog has " + std::to_string(list.children.size()) + " controls, not " +
         std::to_string(expected->controls.size()));
  }
  for (std::size_t i = 0; i < list.children.size(); ++i) {
    HWND child = list.children[i];
    const ExpectedControl& want = expected->controls[i];
    const std::string label = "control " + std::to_string(i + 1) + " (" + want.className + ")";
    if (className(child) != want.className) fail(label + " is a " + className(child));
    const int id = GetDlgCtrlID(child);
    if (want.id >= 0 ? id != want.id : (id != 0xFFFF && id != -1)) {
      fail(label + " has identifier " + std::to_string(id));
    }
    if (want.text != nullptr && windowText(child) != want.text) {
      fail(label + " says \"" + windowText(child) + "\"");
    }
    RECT r = {};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&r), 2);
    const bool placed =
        withinPixel(want.x * perUnitX, r.left) && withinPixel(want.y * perUnitY, r.top);
    const bool sized = want.width == 0 || (withinPixel(want.width * perUnitX, r.right - r.left) &&
                                           withinPixel(want.height * perUnitY, r.bottom - r.top));
    if (!placed || !sized) fail(label + " is at " + rectText(r));
    const LONG childStyle = GetWindowLongA(child, GWL_STYLE);
    if (std::string(want.className) == "Edit") {
      // An edit control turns its WS_BORDER into a sunken client edge when it is created.
      const bool bordered =
          (childStyle & WS_BORDER) || (GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
      if (!bordered || !(childStyle & WS_TABSTOP) ||
          (childStyle & (ES_NUMBER | ES_AUTOHSCROLL | ES_CENTER | ES_RIGHT))) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%08lx", static_cast<unsigned long>(childStyle));
        fail(label + " (style " + hex +
             "): not a bordered, left-aligned tab stop without "
             "digits-only or scrolling");
      }
    }
    if (want.noPrefix && !(childStyle & SS_NOPREFIX)) fail(label + " would take '&' as a prefix");
  }
  std::printf("dialog \"%s\": %d x %d dialog units, %zu controls as in its resource\n",
              caption.c_str(), expected->width, expected->height, list.children.size());
}

void clickButton(HWND d, int id) {
  HWND button = GetDlgItem(d, id);
  if (button == nullptr) fail("no button " + std::to_string(id));
  // Posted: the click may open a modal box in the program, which must not hold us up.
  PostMessageA(button, BM_CLICK, 0, 0);
}

void messageBox(const std::string& caption, const std::string& text, int clickId, bool okOnly) {
  HWND box = requireDialog(caption);
  ChildList list;
  EnumChildWindows(box, collectChild, reinterpret_cast<LPARAM>(&list));
  bool textSeen = false;
  std::vector<int> buttons;
  for (HWND child : list.children) {
    const std::string cls = className(child);
    if (cls == "Button" && IsWindowVisible(child)) buttons.push_back(GetDlgCtrlID(child));
    if (cls == "Static" && windowText(child).find(text) != std::string::npos) textSeen = true;
  }
  if (!textSeen) fail("message box \"" + caption + "\" does not say \"" + text + "\"");
  const std::vector<int> okCancel{IDOK, IDCANCEL};
  const std::vector<int> cancelOk{IDCANCEL, IDOK};
  const bool expected =
      okOnly ? buttons == std::vector<int>{IDOK} : (buttons == okCancel || buttons == cancelOk);
  if (!expected)
    fail(std::string("message box buttons are not exactly ") + (okOnly ? "OK" : "OK and Cancel"));
  std::printf("message box \"%s\": \"%s\" with %s\n", caption.c_str(), text.c_str(),
              okOnly ? "OK" : "OK and Cancel");
  clickButton(box, clickId);
}

void readLog(const std::string& expected) {
  char folder[MAX_PATH] = {};
  GetTempPathA(sizeof(folder), folder);
  const std::string path = std::string(folder) + "Kelvane.Log";
  // Read as any log viewer would while the program still writes the file.
  waitUntil("\"" + expected + "\" in " + path, [&] {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      fail(path + " cannot be opened for reading while the program runs (error " +
           std::to_string(GetLastError()) + ")");
    }
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
      content.append(chunk, got);
    CloseHandle(file);
    return content.find(expected) != std::string::npos;
  });
  std::printf("the log, read while the program runs, holds \"%s\"\n", expected.c_str());
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) fail("no command");
  const std::string& command = args[0];
  const auto arg = [&](std::size_t i) -> const std::string& {
    if (i >= args.size()) fail(command + ": missing argument");
    return args[i];
  };

  if (command == "wait-main") {
    HWND main = waitFor("the hidden window \"Kelvane\"", mainWindow);
    if (IsWindowVisible(main)) fail("the main window is visible");
    std::printf("hidden window \"Kelvane\" found\n");
  } else if (command == "tray") {
    const std::string& mouse = arg(1);
    const LPARAM message = mouse == "rbuttondown" ? WM_RBUTTONDOWN
                           : mouse == "lbuttonup" ? WM_LBUTTONUP
                                                  : 0;
    if (message == 0) fail("unknown mouse message " + mouse);
    PostMessageA(requireMain(), kTrayMessage, kTrayIconId, message);
  } else if (command == "cursor-to-icon") {
    // The notification area's last icon sits at the taskbar's right end.
    HWND tray = FindWindowA("Shell_TrayWnd", nullptr);
    if (tray == nullptr) fail("no taskbar");
    RECT r = {};
    GetWindowRect(tray, &r);
    SetCursorPos(r.right - 12, r.top + (r.bottom - r.top) / 2 - 2);
    Sleep(100);
    SetCursorPos(r.right - 10, r.top + (r.bottom - r.top) / 2);
  } else if (command == "cursor-to-tray") {
    HWND tray = FindWindowA("Shell_TrayWnd", nullptr);
    RECT r = {};
    if (tray != nullptr) {
      GetWindowRect(tray, &r);
    } else {
      GetWindowRect(GetDesktopWindow(), &r);
      r.top = r.bottom - 28;
    }
    SetCursorPos(r.right - 40, r.top + (r.bottom - r.top) / 2);
  } else if (command == "wait-menu") {
    HWND menu = waitFor("the tray menu", visibleMenu);
    RECT r = {};
    GetWindowRect(menu, &r);
    std::printf("tray menu shown at %s\n", rectText(r).c_str());
  } else if (command == "wait-no-menu") {
    waitUntil("the menu to close", [] { return visibleMenu() == nullptr; });
  } else if (command == "keys") {
    for (std::size_t i = 1; i < args.size(); ++i) pressKey(keyCode(args[i]));
  } else if (command == "wait-dialog") {
    waitDialogCentred(arg(1));
  } else if (command == "layout") {
    checkLayout(arg(1));
  } else if (command == "wait-no-dialog") {
    const std::string& caption = arg(1);
    waitUntil("dialog \"" + caption + "\" to close", [&] { return dialog(caption) == nullptr; });
  } else if (command == "dialog-text") {
    HWND d = requireDialog(arg(1));
    char text[256] = {};
    GetDlgItemTextA(d, std::atoi(arg(2).c_str()), text, sizeof(text));
    if (arg(3) != text)
      fail("control " + arg(2) + " holds \"" + text + "\", not \"" + arg(3) + "\"");
    std::printf("control %s holds \"%s\"\n", arg(2).c_str(), text);
  } else if (command == "dialog-set") {
    HWND d = requireDialog(arg(1));
    if (!SetDlgItemTextA(d, std::atoi(arg(2).c_str()), arg(3).c_str()))
      fail("no control " + arg(2));
  } else if (command == "dialog-click") {
    clickButton(requireDialog(arg(1)), std::atoi(arg(2).c_str()));
  } else if (command == "dialog-close") {
    PostMessageA(requireDialog(arg(1)), WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (command == "message-box") {
    messageBox(arg(1), arg(2), std::atoi(arg(3).c_str()), args.size() > 4 && args[4] == "ok");
  } else if (command == "wait-title") {
    HWND w = waitFor("a window titled \"" + arg(1) + "\"", [&] { return windowWithTitle(arg(1)); });
    std::printf("window \"%s\" (%s)\n", windowText(w).c_str(), className(w).c_str());
  } else if (command == "no-title") {
    if (HWND w = windowWithTitle(arg(1))) fail("window \"" + windowText(w) + "\" is there");
  } else if (command == "close-title") {
    HWND w = windowWithTitle(arg(1));
    if (w == nullptr) fail("no window titled \"" + arg(1) + "\"");
    PostMessageA(w, WM_CLOSE, 0, 0);
  } else if (command == "close-main") {
    PostMessageA(requireMain(), WM_CLOSE, 0, 0);
  } else if (command == "syscommand-close") {
    PostMessageA(requireMain(), WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (command == "icon") {
    const bool wanted = arg(1) == "present";
    HWND main = mainWindow();
    if (wanted && main == nullptr) fail("no hidden window, so no icon");
    waitUntil(std::string("the tray icon to be ") + arg(1),
              [&] { return (main != nullptr && iconPresent(main)) == wanted; });
    std::printf("tray icon %s\n", arg(1).c_str());
  } else if (command == "icon-forget") {
    NOTIFYICONDATAA data = {};
    data.cbSize = sizeof(data);
    data.hWnd = requireMain();
    data.uID = kTrayIconId;
    if (!Shell_NotifyIconA(NIM_DELETE, &data)) fail("the shell had no icon to forget");
  } else if (command == "taskbar-created") {
    PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  } else if (command == "read-log") {
    readLog(arg(1));
  } else if (command == "record-args") {
    FILE* out = std::fopen(arg(1).c_str(), "w");
    if (out == nullptr) fail("cannot write " + arg(1));
    for (std::size_t i = 2; i < args.size(); ++i) std::fprintf(out, "%s\n", args[i].c_str());
    std::fclose(out);
  } else {
    fail("unknown command " + command);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
