#include "host/linux/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "version.h"

namespace {

// Accepts "-name" and "--name"; returns the bare name, or "" for a
// non-option word.
std::string OptionName(const std::string& arg) {
  if (arg.size() >= 3 && arg[0] == '-' && arg[1] == '-') return arg.substr(2);
  if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') return arg.substr(1);
  return "";
}

// Digits only: no sign, space or base prefix of strtoull's own.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value,
                   int base = 10) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(c))
                   : !std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  const auto cross = text.find('x');
  if (cross == std::string::npos) return false;
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  if (!ParseUnsigned(text.substr(0, cross), kMaxSurfaceSide, w) ||
      !ParseUnsigned(text.substr(cross + 1), kMaxSurfaceSide, h) || w == 0 || h == 0) {
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool IsValueOption(const std::string& name) {
  return name == "out" || name == "frames" || name == "size" || name == "seed" ||
         name == "frame-ms" || name == "steps" || name == "window-id" || name == "delay" ||
         name == "display" || name == "visual";
}

}  // namespace

bool ParseWindowId(const std::string& text, std::uint32_t& id) {
  std::uint64_t value = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex ? !ParseUnsigned(text.substr(2), UINT32_MAX, value, 16)
          : !ParseUnsigned(text, UINT32_MAX, value, 10)) {
    return false;
  }
  id = static_cast<std::uint32_t>(value);
  return id != 0;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult result;
  CommandLine& line = result.commandLine;
  int modes = 0;
  bool windowIdGiven = false;
  bool rootGiven = false;
  auto fail = [&result](const std::string& message) {
    result.error = message;
    return result;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = OptionName(args[i]);
    if (name.empty()) return fail("unexpected argument '" + args[i] + "'");
    if (name == "help" || name == "h") {
      line.mode = RunMode::Help;
      return result;
    }
    if (name == "render" || name == "print-state" || name == "window" || name == "root") {
      if (name == "root") {
        rootGiven = true;
      } else {
        line.mode = name == "render"        ? RunMode::Render
                    : name == "print-state" ? RunMode::PrintState
                                            : RunMode::Window;
        ++modes;
      }
      continue;
    }
    if (name == "version") {
      line.mode = RunMode::Version;
      return result;
    }
    if (name == "fullscreen" || name == "fps" || name == "no-fps") {
      if (name == "fullscreen") {
        line.fullscreen = true;
      } else {
        line.showFps = name == "fps";
      }
      continue;
    }
    if (name == "x11" || name == "wayland") {
      const Backend chosen = name == "x11" ? Backend::X11 : Backend::Wayland;
      if (line.backend != Backend::Automatic && line.backend != chosen) {
        return fail("choose one of --x11 and --wayland");
      }
      line.backend = chosen;
      continue;
    }
    // What every hack of the toolkit takes; none of it changes this scene.
    if (name == "pair" || name == "mono" || name == "install") continue;
    if (!IsValueOption(name)) return fail("unknown option '" + args[i] + "'");
    if (i + 1 >= args.size()) return fail("option '" + args[i] + "' needs a value");
    const std::string& value = args[++i];
    std::uint64_t number = 0;
    if (name == "out") {
      if (value.empty()) return fail("--out needs a folder name");
      line.outDir = value;
    } else if (name == "display") {
      line.display = value;
    } else if (name == "visual") {
      // The visual is ours to choose: the scene needs 8-bit RGB, double buffered.
    } else if (name == "window-id") {
      if (!ParseWindowId(value, line.windowId)) {
        return fail("--window-id takes a window id, decimal or 0x hex, not '" + value + "'");
      }
      windowIdGiven = true;
    } else if (name == "delay") {
      if (!ParseUnsigned(value, 10000000, number)) {
        return fail("--delay takes microseconds from 0 to 10000000, not '" + value + "'");
      }
      line.delayUs = static_cast<std::uint32_t>(number);
    } else if (name == "frames") {
      if (!ParseUnsigned(value, 1000000, number) || number == 0) {
        return fail("--frames takes a whole number from 1 to 1000000, not '" + value + "'");
      }
      line.frames = static_cast<int>(number);
    } else if (name == "steps") {
      if (!ParseUnsigned(value, 1000000, number)) {
        return fail("--steps takes a whole number from 0 to 1000000, not '" + value + "'");
      }
      line.steps = static_cast<int>(number);
    } else if (name == "size") {
      if (!ParseSize(value, line.width, line.height)) {
        return fail("--size takes WIDTHxHEIGHT, each 1 to 16384, not '" + value + "'");
      }
    } else if (name == "seed") {
      if (!ParseUnsigned(value, UINT32_MAX, number)) {
        return fail("--seed takes a whole number from 0 to 4294967295, not '" + value + "'");
      }
      line.seed = static_cast<std::uint32_t>(number);
    } else {  // frame-ms
      if (!ParseUnsigned(value, 3600000, number)) {
        return fail("--frame-ms takes a whole number of milliseconds from 0 to 3600000, not '" +
                    value + "'");
      }
      line.frameMs = static_cast<std::uint32_t>(number);
    }
  }
  // The settings preview sends --window-id after the --root of the
  // programs line: the window named wins.
  if (windowIdGiven) {
    line.mode = RunMode::WindowId;
    ++modes;
  } else if (rootGiven) {
    line.mode = RunMode::Root;
    ++modes;
  }
  if (modes > 1) {
    return fail("choose one of --window, --root (or --window-id), --render and --print-state");
  }
  if (line.mode == RunMode::Render && line.outDir.empty()) {
    return fail("--render needs --out DIR, the folder for the frames");
  }
  if (line.backend == Backend::Wayland && line.mode != RunMode::Window) {
    return fail("--wayland goes with a window of our own: --root and --window-id are X11 only");
  }
  if (line.fullscreen && line.mode != RunMode::Window) {
    return fail("--fullscreen goes with a window of our own, not with --root or --window-id");
  }
  return result;
}

std::string UsageText() {
  return "usage: kevalo3d [--window [--fullscreen] | --root | --window-id ID] [--x11 | --wayland]\n"
         "                [--display NAME] [--seed N] [--delay USECS] [--fps | --no-fps]\n"
         "       kevalo3d --render --out DIR [--frames N] [--size WxH] [--seed N] [--frame-ms MS]\n"
         "       kevalo3d --print-state [--seed N] [--steps N]\n"
         "\n"
         "KEVALO 3D Screensaver: tinted tiles tumble through orbit rings of light.\n"
         "\n"
         "  --window        draw in a window of our own, 1280x720 (the default);\n"
         "                  q, Escape or Ctrl-C quits\n"
         "  --fullscreen    cover the screen; any key, click or mouse movement quits\n"
         "  --root          draw on $XSCREENSAVER_WINDOW, else on the root window\n"
         "                  itself, keeping the root's own buffers\n"
         "  --window-id ID  draw on that window (decimal or 0x hex); wins over --root\n"
         "  --display NAME  the X display (default: $DISPLAY)\n"
         "  --wayland       a window of our own on the Wayland compositor; without\n"
         "                  --x11 or --wayland, --window and --fullscreen use Wayland\n"
         "                  when $WAYLAND_DISPLAY names a compositor we can reach,\n"
         "                  else X11\n"
         "  --x11           a window of our own on the X display even under Wayland;\n"
         "                  --root and --window-id are always X11\n"
         "  --seed N        seed of the scene (default: the time, mixed with the process\n"
         "                  and the window, so copies started together differ)\n"
         "  --delay USECS   frame period in microseconds (default 34000). The animation\n"
         "                  steps at most once per 33.3 ms gathered, counted in whole\n"
         "                  milliseconds, so any period under 34000 steps it only on\n"
         "                  every second frame or less often\n"
         "  --fps           show frames and animation steps per second at the bottom left\n"
         "  --no-fps        do not (the default)\n"
         "  --visual V, --pair, --mono, --install\n"
         "                  accepted as every hack accepts them; the scene always\n"
         "                  chooses its own 8-bit RGB visual\n"
         "\n"
         "A given window is drawn in a child window of our own, with 8-bit RGB and no\n"
         "depth buffer. On Mesa's software rasterizer the saver uses a few threads\n"
         "chosen from the screen size, unless LP_NUM_THREADS is set.\n"
         "\n"
         "Without a display:\n"
         "  --render        write DIR/frame-0000.png and on\n"
         "  --out DIR       folder for the frames; made if missing\n"
         "  --frames N      how many frames to write (default 1)\n"
         "  --size WxH      frame size in pixels, 1 to 16384 a side (default 1280x720)\n"
         "  --frame-ms MS   virtual milliseconds before each frame (default 40: every\n"
         "                  frame steps the animation; from 17 to 33, every second does)\n"
         "  --print-state   print the scene after set-up and after each of --steps N\n"
         "                  frames, 40 virtual ms apart, one JSON object a line\n"
         "\n"
         "  --help          print this summary\n"
         "  --version       print the version\n"
         "Options may start with one dash or two.\n";
}

std::string VersionText() { return "kevalo3d " KEVALO_VERSION_TEXT "\n"; }
