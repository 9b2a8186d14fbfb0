// Our screen-saver library: process entry, the screen-saver command line,
// the saver window and its message loop, and the default handling that ends
// the saver on input. The saver supplies the three functions below.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Supplied by the saver: the body of the saver window's procedure.
LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Supplied by the saver: the procedure of the configure dialog.
INT_PTR WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Supplied by the saver: registers what the dialog needs; FALSE keeps it shut.
BOOL WINAPI RegisterDialogClasses(HANDLE instance);

// What the saver window does with a message the saver does not handle:
// outside the preview it hides the cursor and closes the saver on a key, a
// click, a mouse move of more than a few pixels, loss of activation or a
// power event. Always called with the saver window's handle.
LRESULT WINAPI DefScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The module instance, from process start.
HINSTANCE SaverInstance();
// The saver window, once it exists.
HWND SaverWindow();
// True while running inside the display settings' preview.
bool SaverIsPreview();

constexpr int kSaverDialogId = 2003;
constexpr int kSaverIconId = 100;
