// The kevalo3d command line: which host runs and with what. A pure parse,
// so every row of it is tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/linux/surface_size.h"

enum class RunMode {
  Window,      // a window of our own (the default)
  Root,        // $XSCREENSAVER_WINDOW, else the (virtual) root window
  WindowId,    // a window someone else made
  Render,      // headless frames to PNG
  PrintState,  // headless scene state as JSON lines
  Help,
  Version,
};

// Which display system a window of our own goes to.
enum class Backend {
  Automatic,  // Wayland when $WAYLAND_DISPLAY names a compositor we reach, else X11
  X11,
  Wayland,
};

// -geometry [=][WxH][{+-}X{+-}Y], as X toolkits take it: the size of a
// window of our own and, on X11, its place, counted from the right or
// bottom edge of the screen after a minus.
struct WindowGeometry {
  int width = 0;  // 0: not given, 1280x720
  int height = 0;
  bool placed = false;
  int x = 0;
  int y = 0;
  bool fromRight = false;
  bool fromBottom = false;
};

struct CommandLine {
  RunMode mode = RunMode::Window;
  Backend backend = Backend::Automatic;
  // Saver hosts.
  std::string display;         // empty: $DISPLAY
  std::uint32_t windowId = 0;  // for RunMode::WindowId
  bool fullscreen = false;
  bool showFps = false;
  std::uint32_t delayUs = 34000;  // the frame period
  WindowGeometry geometry;
  bool synchronous = false;  // -sync: every X request waits for its answer
  // Full screen on Wayland, internal: the one output (its registry name) that
  // this drawing process covers for the saver process `saverParent`.
  std::uint32_t waylandOutput = 0;
  std::uint32_t saverParent = 0;
  // Headless hosts.
  std::string outDir;
  int frames = 1;
  int width = 1280;
  int height = 720;
  std::uint32_t frameMs = 40;  // 40 ms steps the animation on every frame
  int steps = 0;
  // Both.
  std::optional<std::uint32_t> seed;
};

struct ParseResult {
  CommandLine commandLine;
  std::string error;  // empty when the line is usable
};

// `args` excludes the program name. Options take one or two leading dashes.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// A window id as X tools print it: decimal or 0x hexadecimal, not 0.
bool ParseWindowId(const std::string& text, std::uint32_t& id);

// The usage text, for --help.
std::string UsageText();

// The version line, for --version: the build's one version number.
std::string VersionText();
