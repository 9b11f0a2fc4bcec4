/* Identifiers shared by the resource script and the tray program's code. Plain C: windres
   reads this file too. */
#ifndef KELVANE_WIN32_RESOURCE_H
#define KELVANE_WIN32_RESOURCE_H

/* Icons: the program and tray icon, and the picture in the About box. */
#define IDI_ABOUT_ICON 107
#define IDI_KELVANE 108

/* Dialogs and their controls; controls without an identifier of their own use IDC_STATIC. */
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDD_ABOUTBOX 103
#define IDD_ATTRIBUTES 111
#define IDC_PORT_EDIT 112

/* Tray menu command numbers. */
#define IDM_ABOUT 104
#define IDM_ATTRIBUTES 110
#define IDM_EXIT 1002
#define IDM_LOG 1003
#define IDM_DASHBOARD 1004

/* The hidden window's timer that keeps the tip up to date. */
#define IDT_TRAY_STATUS 1

/* The tray icon's identifier and the message it sends to the hidden window (WM_USER + 1). */
#define TRAY_ICON_ID 1001
#define WM_TRAYICON 1025

#endif
