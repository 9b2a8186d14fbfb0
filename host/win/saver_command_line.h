// The screen-saver command line, as the operating system gives it to a
// saver file. A pure parse, compiled into the native unit tests as well.
#pragma once

#include <cstdint>

enum class SaverMode {
  Configure,       // the about dialog
  FullScreen,      // /s
  Preview,         // /p n or /l n: inside window n
  ChangePassword,  // /a n, the Windows 95 family only
  Invalid,         // anything else: exit code -1
};

struct SaverCommand {
  SaverMode mode = SaverMode::Configure;
  bool modeGiven = false;     // false for an empty command line
  bool hasWindow = false;     // a window handle followed the mode letter
  std::uintptr_t window = 0;  // that handle, decimal on the command line
};

// `arguments` is the command line after the program name.
SaverCommand ParseSaverCommandLine(const char* arguments);
