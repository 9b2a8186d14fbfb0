// The configure request: the saver has no settings, so its dialog is an
// about box that only OK (or Enter) closes.
#include "host/win/saver_library.h"

BOOL WINAPI RegisterDialogClasses(HANDLE) { return TRUE; }

INT_PTR WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;  // the platform focuses the first tab stop, OK
    case WM_COMMAND:
      // Escape and the close box arrive as IDCANCEL and leave it open.
      if (LOWORD(wParam) == IDOK) EndDialog(dialog, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}
