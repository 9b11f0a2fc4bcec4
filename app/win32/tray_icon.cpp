#include "app/win32/tray_icon.h"

#include <algorithm>
#include <cstring>

#include "app/win32/resource.h"
#include "app/win32/tray_state.h"

namespace kelvane::win32 {

namespace {
// The tip's two lines; the shell shows the line feed as a line break.
constexpr char kTrayTip[] = "Kelvane\nData server for concept 2 ergometer web sites";
static_assert(sizeof(kTrayTip) <= sizeof(NOTIFYICONDATAA::szTip), "tip must fit the record");
}  // namespace

HICON loadSmallProgramIcon() {
  // The 16 x 16 picture of icon 108 itself: LoadIconA would give the 32 x 32 one, which the
  // notification area shrinks into a blur.
  return static_cast<HICON>(LoadImageA(appInstance, MAKEINTRESOURCEA(IDI_KELVANE), IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       LR_DEFAULTCOLOR));
}

void initTrayIcon() {
  std::memset(&trayIconData, 0, sizeof(trayIconData));
  // The complete current record (balloon fields, item identifier, balloon icon), so that the
  // shell reads every field we might set.
  trayIconData.cbSize = sizeof(NOTIFYICONDATAA);
  trayIconData.hWnd = mainWindow;
  trayIconData.uID = TRAY_ICON_ID;
  trayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  trayIconData.uCallbackMessage = WM_TRAYICON;
  trayIconData.hIcon = loadSmallProgramIcon();
  std::memcpy(trayIconData.szTip, kTrayTip, sizeof(kTrayTip));
}

bool addTrayIcon() {
  return Shell_NotifyIconA(NIM_ADD, &trayIconData) != FALSE;
}

void deleteTrayIcon() {
  Shell_NotifyIconA(NIM_DELETE, &trayIconData);
}

void setTrayTip(const std::string& tip) {
  const std::size_t length = std::min(tip.size(), sizeof(trayIconData.szTip) - 1);
  std::memset(trayIconData.szTip, 0, sizeof(trayIconData.szTip));
  std::memcpy(trayIconData.szTip, tip.data(), length);
  // Only the tip changes; an icon the shell lost comes back with it on TaskbarCreated.
  NOTIFYICONDATAA change = trayIconData;
  change.uFlags = NIF_TIP;
  Shell_NotifyIconA(NIM_MODIFY, &change);
}

}  // namespace kelvane::win32
