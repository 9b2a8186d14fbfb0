// Stands in for the display settings' preview in the Wine tests: makes a
// parent window, starts the saver with /p and its handle, then obeys lines
// on standard input: "status" (is the saver running?), "close" (destroy the
// parent and wait up to five seconds for the saver to end).
//
// Usage: preview_host.exe PATH\TO\KevaloScreensaver.scr
//        preview_host.exe --post-power EVENT   (posts WM_POWERBROADCAST with
//                                               that event to the running
//                                               full-screen saver)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

void Pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

}  // namespace

int PostPower(const char* event) {
  HWND saver = FindWindowA("WindowsScreenSaverClass", nullptr);
  if (saver == nullptr) return 1;
  return PostMessageA(saver, WM_POWERBROADCAST, std::strtoul(event, nullptr, 0), 0) ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--post-power") == 0) return PostPower(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: preview_host SAVER\n");
    return 2;
  }
  WNDCLASSA hostClass = {};
  hostClass.lpfnWndProc = HostProc;
  hostClass.hInstance = GetModuleHandleA(nullptr);
  hostClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  hostClass.lpszClassName = "KevaloPreviewHost";
  RegisterClassA(&hostClass);
  RECT frame = {0, 0, 320, 240};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND parent =
      CreateWindowA("KevaloPreviewHost", "kevalo preview host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                    40, 40, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                    hostClass.hInstance, nullptr);
  char command[MAX_PATH * 2];
  std::snprintf(command, sizeof command, "\"%s\" /p %llu", argv[1],
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(parent)));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION saver = {};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &saver)) {
    std::printf("cannot start %s\n", command);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(parent)));
  std::fflush(stdout);
  // Standard input is read on a thread of its own; each line reaches the
  // window thread as a message, so the parent keeps handling its messages.
  static DWORD mainThread = GetCurrentThreadId();
  CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        char line[64];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
          const WPARAM request = std::strncmp(line, "status", 6) == 0  ? 1
                                 : std::strncmp(line, "close", 5) == 0 ? 2
                                                                       : 0;
          PostThreadMessageA(mainThread, WM_APP, request, 0);
        }
        PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
        return 0;
      },
      nullptr, 0, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd != nullptr || message.message != WM_APP) {
      DispatchMessageA(&message);
      continue;
    }
    if (message.wParam == 1) {
      DWORD code = 0;
      GetExitCodeProcess(saver.hProcess, &code);
      std::printf(code == STILL_ACTIVE ? "running\n" : "exited %lu\n", code);
    } else if (message.wParam == 2) {
      DestroyWindow(parent);
      DWORD waited = WAIT_TIMEOUT;
      for (int i = 0; i < 250 && waited == WAIT_TIMEOUT; ++i) {
        Pump();
        waited = WaitForSingleObject(saver.hProcess, 20);
      }
      DWORD code = 0;
      GetExitCodeProcess(saver.hProcess, &code);
      std::printf(waited == WAIT_OBJECT_0 ? "exited %lu\n" : "still running\n", code);
    }
    std::fflush(stdout);
  }
  return 0;
}
