#include "host/win/saver_library.h"

#include <cstdlib>

#include "host/win/power_events.h"
#include "host/win/saver_command_line.h"

namespace {

constexpr char kSaverClass[] = "WindowsScreenSaverClass";
constexpr int kMouseSlackPixels = 4;  // a move up to this far does not end the saver

struct SaverLibraryState {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  bool preview = false;
  bool mouseSeen = false;
  POINT mouseStart = {0, 0};
  bool closing = false;
};

SaverLibraryState library;

bool IsWindows95Family() {
  // The 95 family reports its own platform id; every NT system, Wine
  // included, reports VER_PLATFORM_WIN32_NT.
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&version)) return false;
#pragma GCC diagnostic pop
  return version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

// On the 95 family the saver asks for the screen-saver password, when one is
// set, before it closes. Elsewhere the system locks the session itself.
bool PasswordAllowsClose(HWND window) {
  if (!IsWindows95Family()) return true;
  HKEY key = nullptr;
  DWORD usePassword = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    char value[8] = {};
    DWORD size = sizeof value - 1;
    if (RegQueryValueExA(key, "ScreenSaveUsePassword", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS) {
      usePassword = static_cast<DWORD>(std::atoi(value));
    }
    RegCloseKey(key);
  }
  if (usePassword == 0) return true;
  HMODULE passwordPanel = LoadLibraryA("password.cpl");
  if (passwordPanel == nullptr) return true;
  using VerifyFn = BOOL(WINAPI*)(HWND);
  auto verify = reinterpret_cast<VerifyFn>(
      reinterpret_cast<void*>(GetProcAddress(passwordPanel, "VerifyScreenSavePwd")));
  const bool allowed = verify == nullptr || verify(window) != FALSE;
  FreeLibrary(passwordPanel);
  return allowed;
}

void CloseSaver(HWND window) {
  if (library.closing) return;
  if (!PasswordAllowsClose(window)) return;
  library.closing = true;
  PostMessageA(window, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK SaverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) library.window = window;
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_SCREENSAVE) return 0;  // already saving
  // A preview whose host window went away without taking the saver's
  // window with it ends all the same.
  if (message == WM_TIMER && library.preview && !IsWindow(GetParent(window))) {
    DestroyWindow(window);
    return 0;
  }
  return ScreenSaverProc(window, message, wParam, lParam);
}

bool RegisterSaverClass() {
  WNDCLASSA saverClass = {};
  saverClass.lpfnWndProc = SaverWindowProc;
  saverClass.hInstance = library.instance;
  saverClass.hIcon = LoadIconA(library.instance, MAKEINTRESOURCEA(kSaverIconId));
  saverClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  saverClass.lpszClassName = kSaverClass;
  return RegisterClassA(&saverClass) != 0;
}

// A preview ends with its parent however that goes. When the parent's
// process is killed the system may take the saver's window with it
// unannounced, and that window's own timer goes too: the check runs on a
// timer of the thread's, and on every message.
constexpr UINT kParentCheckMs = 200;

bool PreviewOrphaned(HWND parent) {
  return library.preview && (!IsWindow(parent) || !IsWindow(library.window));
}

int RunMessageLoop(HWND previewParent = nullptr) {
  if (library.preview) SetTimer(nullptr, 0, kParentCheckMs, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (PreviewOrphaned(previewParent)) {
      // Destroying a window that still exists tears the scene down and
      // quits through its own close path; a vanished one leaves nothing to do.
      if (!IsWindow(library.window)) return 0;
      DestroyWindow(library.window);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

int RunFullScreen() {
  // One saver at a time: a second start brings the first to the front.
  if (HWND running = FindWindowA(kSaverClass, nullptr)) {
    SetForegroundWindow(running);
    return 0;
  }
  if (!RegisterSaverClass()) return -1;
  RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (HDC screenDc = GetDC(nullptr)) {
    GetClipBox(screenDc, &screen);
    ReleaseDC(nullptr, screenDc);
  }
  HWND window =
      CreateWindowExA(WS_EX_TOPMOST, kSaverClass, "Screen Saver", WS_POPUP | WS_VISIBLE,
                      screen.left, screen.top, screen.right - screen.left,
                      screen.bottom - screen.top, nullptr, nullptr, library.instance, nullptr);
  if (window == nullptr) return -1;
  SetForegroundWindow(window);
  return RunMessageLoop();
}

int RunPreview(HWND parent) {
  if (parent == nullptr || !IsWindow(parent)) return -1;
  library.preview = true;
  if (!RegisterSaverClass()) return -1;
  RECT client = {};
  GetClientRect(parent, &client);
  // A child of the preview: it is destroyed, and the saver ends, when the
  // display settings close their window.
  HWND window =
      CreateWindowExA(0, kSaverClass, "Preview", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                      client.bottom, parent, nullptr, library.instance, nullptr);
  if (window == nullptr) return -1;
  return RunMessageLoop(parent);
}

int RunConfigure(const SaverCommand& command) {
  // No argument at all: a top-level box. /c: owned by the window named, or
  // by the foreground window when none (or no window) is named.
  HWND owner = nullptr;
  if (command.hasWindow && IsWindow(reinterpret_cast<HWND>(command.window))) {
    owner = reinterpret_cast<HWND>(command.window);
  } else if (command.modeGiven) {
    owner = GetForegroundWindow();
  }
  if (!RegisterDialogClasses(library.instance)) return -1;
  // Without its dialog resource the box cannot open: -1, as for any failure.
  return static_cast<int>(DialogBoxParamA(library.instance, MAKEINTRESOURCEA(kSaverDialogId), owner,
                                          ScreenSaverConfigureDialog, 0));
}

int RunChangePassword(const SaverCommand& command) {
  if (!IsWindows95Family()) return -1;
  HWND owner = command.hasWindow && IsWindow(reinterpret_cast<HWND>(command.window))
                   ? reinterpret_cast<HWND>(command.window)
                   : GetForegroundWindow();
  HMODULE mpr = LoadLibraryA("mpr.dll");
  if (mpr == nullptr) return -1;
  using ChangeFn = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, LPVOID);
  auto change = reinterpret_cast<ChangeFn>(
      reinterpret_cast<void*>(GetProcAddress(mpr, "PwdChangePasswordA")));
  if (change != nullptr) change("SCRSAVE", owner, 0, nullptr);
  FreeLibrary(mpr);
  return 0;
}

}  // namespace

HINSTANCE SaverInstance() { return library.instance; }
HWND SaverWindow() { return library.window; }
bool SaverIsPreview() { return library.preview; }

LRESULT WINAPI DefScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (library.preview) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_SETCURSOR:
      SetCursor(nullptr);
      return TRUE;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      CloseSaver(window);
      break;
    case WM_POWERBROADCAST:
      if (PowerEventEndsSaver(wParam)) CloseSaver(window);
      break;
    case WM_ACTIVATEAPP:
      if (wParam == FALSE) CloseSaver(window);
      break;
    case WM_MOUSEMOVE: {
      // The system sends a move when the window appears: the first position
      // seen is where the pointer rests.
      POINT now;
      GetCursorPos(&now);
      if (!library.mouseSeen) {
        library.mouseSeen = true;
        library.mouseStart = now;
      } else if (std::abs(now.x - library.mouseStart.x) > kMouseSlackPixels ||
                 std::abs(now.y - library.mouseStart.y) > kMouseSlackPixels) {
        CloseSaver(window);
      }
      break;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_SCREENSAVE) return FALSE;
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  library.instance = instance;
  const SaverCommand command = ParseSaverCommandLine(arguments);
  switch (command.mode) {
    case SaverMode::FullScreen:
      return RunFullScreen();
    case SaverMode::Preview:
      return RunPreview(reinterpret_cast<HWND>(command.window));
    case SaverMode::Configure:
      return RunConfigure(command);
    case SaverMode::ChangePassword:
      return RunChangePassword(command);
    case SaverMode::Invalid:
      break;
  }
  return -1;
}
