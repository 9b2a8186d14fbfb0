#include "host/linux/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "version.h"

namespace {

// Accepts "-name" and "--name"; returns the bare name, or "" for a
// non-option word.
std::string OptionName(const std::string& arg) {
  // The length tests make "-" and "--" on their own count as plain words. "---x" becomes "-x",
  // which no row of the table has.
  if (arg.size() >= 3 && arg[0] == '-' && arg[1] == '-') return arg.substr(2);
  if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') return arg.substr(1);
  return "";
}

// Digits only: no sign, space or base prefix of strtoull's own.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value,
                   int base = 10) {
  // strtoull would turn an empty text into 0, so "--seed" with an empty value would pass without
  // this test.
  if (text.empty()) return false;
  for (const char c : text) {
    // In base 16 the letter x is no digit, so the caller has to strip a 0x prefix first. The casts
    // are needed because these functions are undefined for negative chars.
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(c))
                   : !std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, base);
  // 4294967296 parses well but is refused for a `max` of UINT32_MAX. `value` is untouched on any
  // failure, and callers count on that to keep their defaults.
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

// Splits at the first x, so "640x480" gives 640 and 480, while "1x2x3" fails because "2x3" is not
// a number. Both sides are written together or not at all, and the upper bound keeps them within
// int.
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

// Digits from `at` on, up to `max`; `at` moves past them.
bool ParseDigits(const std::string& text, std::size_t& at, std::uint64_t max, int& value) {
  // Digits that run to the end give npos, which substr cuts to what is there. With no digit at
  // `at` the piece is empty and ParseUnsigned refuses it. `at` may equal the text's length but
  // must not pass it.
  const std::size_t end = text.find_first_not_of("0123456789", at);
  std::uint64_t number = 0;
  if (!ParseUnsigned(text.substr(at, end - at), max, number)) return false;
  value = static_cast<int>(number);
  at = end == std::string::npos ? text.size() : end;
  return true;
}

// X's own offsets are 16-bit.
constexpr std::uint64_t kMaxWindowOffset = 32767;

// Reads "=800x600-0+20" as 800 by 600, 0 from the right edge and 20 from the top. The leading = is
// optional, and either the size or the place may be left out, but not both. The result is built in
// a copy, so a bad text leaves `geometry` as it was.
bool ParseGeometry(const std::string& text, WindowGeometry& geometry) {
  WindowGeometry parsed;
  std::size_t at = !text.empty() && text[0] == '=' ? 1 : 0;
  if (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    // The order of the || terms matters: `at` steps over the cross only once the cross has been
    // seen there. A width alone, such as "800", stops at the length test.
    if (!ParseDigits(text, at, kMaxSurfaceSide, parsed.width) || at >= text.size() ||
        (text[at] != 'x' && text[at] != 'X') ||
        !ParseDigits(text, ++at, kMaxSurfaceSide, parsed.height) || parsed.width == 0 ||
        parsed.height == 0) {
      return false;
    }
  }
  if (at < text.size()) {
    parsed.placed = true;
    // The side is kept as a flag because the offset may be 0: "-0-0" is the bottom right corner,
    // and a signed 0 could not say so.
    parsed.fromRight = text[at] == '-';
    if ((text[at] != '+' && text[at] != '-') ||
        !ParseDigits(text, ++at, kMaxWindowOffset, parsed.x) || at >= text.size()) {
      // An x offset without a y offset ends up here.
      return false;
    }
    parsed.fromBottom = text[at] == '-';
    if ((text[at] != '+' && text[at] != '-') ||
        !ParseDigits(text, ++at, kMaxWindowOffset, parsed.y) || at != text.size()) {
      // The length test refuses anything left over after the second offset.
      return false;
    }
  }
  // A typed width of 0 was refused above, so 0 here means that no size was given; this catches an
  // empty text and a lone "=".
  if (parsed.width == 0 && !parsed.placed) return false;
  // Replaces the whole geometry, so a second --geometry does not add to the first.
  geometry = parsed;
  return true;
}

// What a parse knows beyond the line itself: how the modes were chosen.
struct ParseState {
  CommandLine& line;
  int modes = 0;
  bool windowIdGiven = false;
  bool rootGiven = false;
  // --help or --version, the first of them: what runs. The rest of the line
  // is still read, so that a mistake in it is said and not passed over.
  bool done = false;
  RunMode finished = RunMode::Help;
};

// Tells ParseCommandLine whether the word after the option belongs to it.
enum class ValueKind { None, Value };

// Where an option's help goes in --help.
enum class HelpGroup { Saver, Headless, Program };

// The usage lines of --help, a bit each: the saver, the render, the scene
// printed, and the program's own. An option in several goes at the end of
// each, after the ones that line is about.
constexpr unsigned kSaverLine = 1;
constexpr unsigned kRenderLine = 2;
constexpr unsigned kStateLine = 4;
constexpr unsigned kProgramLine = 8;

// One option: its name, whether it takes a value, the usage lines that
// show it and how (0 and nullptr: shown by another option's, or not at
// all), what it does to the line (an error message, or "" when the value is
// good) and its help, one line of help per '\n' (no help: listed under
// another option's label).
struct OptionRow {
  const char* name;
  ValueKind kind;
  unsigned lines;
  const char* usage;
  // A plain function pointer, so the lambdas in the table cannot capture and must reach everything
  // through `state`. A row without a value is handed the option word itself.
  std::string (*apply)(ParseState& state, const std::string& value);
  HelpGroup group;
  // Must be set wherever `help` is, since AppendHelp skips a row by its null help alone and then
  // reads the label.
  const char* label;  // the option as --help shows it
  const char* help;
};

// `takes` completes the sentence, as in: --steps takes a whole number from 0 to 1000000, not '-1'.
std::string Takes(const char* option, const char* takes, const std::string& value) {
  return std::string("--") + option + " takes " + takes + ", not '" + value + "'";
}

// A second, different mode is counted here but refused in CheckCombination, which adds --root and
// --window-id to the same count.
std::string ChooseMode(ParseState& state, RunMode mode) {
  // The same mode again is that mode.
  if (state.modes > 0 && state.line.mode == mode) return "";
  state.line.mode = mode;
  ++state.modes;
  return "";
}

// A conflict here needs no more than two options, so it is reported at once. Repeating the same
// choice is accepted.
std::string ChooseBackend(ParseState& state, Backend chosen) {
  if (state.line.backend != Backend::Automatic && state.line.backend != chosen) {
    return "choose one of --x11 and --wayland";
  }
  state.line.backend = chosen;
  return "";
}

std::string Finish(ParseState& state, RunMode mode) {
  if (!state.done) state.finished = mode;
  state.done = true;
  return "";
}

// A registry name or a process id, which are never 0.
std::string TakeId(const char* option, const std::string& value, std::uint32_t& id) {
  std::uint64_t number = 0;
  // In both fields this fills, 0 means that the option was not given, so a 0 from the user has to
  // be refused.
  if (!ParseUnsigned(value, UINT32_MAX, number) || number == 0) {
    return Takes(option, "a whole number from 1 to 4294967295", value);
  }
  id = static_cast<std::uint32_t>(number);
  return "";
}

// What every hack of the toolkit takes; none of it changes this scene.
std::string Ignore(ParseState&, const std::string&) { return ""; }

using V = const std::string&;

const OptionRow kOptions[] = {
    {"window", ValueKind::None, kSaverLine, "[--window [--fullscreen] | --root | --window-id ID]",
     [](ParseState& s, V) { return ChooseMode(s, RunMode::Window); }, HelpGroup::Saver, "--window",
     "draw in a window of our own, 1280x720 (the default);\nq, Escape or Ctrl-C quits"},
    {"geometry", ValueKind::Value, kSaverLine, "[--geometry WxH+X+Y]",
     [](ParseState& s, V value) -> std::string {
       if (!ParseGeometry(value, s.line.geometry)) {
         return Takes("geometry", "WIDTHxHEIGHT, each 1 to 16384, and or +X+Y", value);
       }
       return "";
     },
     HelpGroup::Saver, "--geometry WxH+X+Y",
     "the size of a window of our own and, on X11, its place\n(a minus counts from the right "
     "or bottom edge)"},
    {"fullscreen", ValueKind::None, 0, nullptr,
     [](ParseState& s, V) -> std::string {
       s.line.fullscreen = true;
       return "";
     },
     HelpGroup::Saver, "--fullscreen", "cover the screen; any key, click or mouse movement quits"},
    {"root", ValueKind::None, 0, nullptr,
     [](ParseState& s, V) -> std::string {
       s.rootGiven = true;
       return "";
     },
     HelpGroup::Saver, "--root",
     "draw on $XSCREENSAVER_WINDOW, else on the root window\nitself, keeping the root's own "
     "buffers"},
    {"window-id", ValueKind::Value, 0, nullptr,
     [](ParseState& s, V value) -> std::string {
       if (!ParseWindowId(value, s.line.windowId)) {
         return Takes("window-id", "a window id, decimal or 0x hex", value);
       }
       s.windowIdGiven = true;
       return "";
     },
     HelpGroup::Saver, "--window-id ID",
     "draw on that window (decimal or 0x hex); wins over --root"},
    {"display", ValueKind::Value, kSaverLine, "[--display NAME]",
     [](ParseState& s, V value) -> std::string {
       s.line.display = value;
       return "";
     },
     HelpGroup::Saver, "--display NAME", "the X display (default: $DISPLAY)"},
    {"wayland", ValueKind::None, kSaverLine, "[--x11 | --wayland]",
     [](ParseState& s, V) { return ChooseBackend(s, Backend::Wayland); }, HelpGroup::Saver,
     "--wayland",
     "a window of our own on the Wayland compositor; without\n--x11 or --wayland, --window and "
     "--fullscreen use Wayland\nwhen $WAYLAND_DISPLAY names a compositor we can reach,\nelse X11"},
    {"x11", ValueKind::None, 0, nullptr,
     [](ParseState& s, V) { return ChooseBackend(s, Backend::X11); }, HelpGroup::Saver, "--x11",
     "a window of our own on the X display even under Wayland;\n--root and --window-id are always "
     "X11"},
    {"seed", ValueKind::Value, kSaverLine | kRenderLine | kStateLine, "[--seed N]",
     [](ParseState& s, V value) -> std::string {
       std::uint64_t number = 0;
       if (!ParseUnsigned(value, UINT32_MAX, number)) {
         return Takes("seed", "a whole number from 0 to 4294967295", value);
       }
       s.line.seed = static_cast<std::uint32_t>(number);
       return "";
     },
     HelpGroup::Saver, "--seed N",
     "seed of the scene (default: the time, mixed with the process\nand the window, so copies "
     "started together differ)"},
    {"delay", ValueKind::Value, kSaverLine, "[--delay USECS]",
     [](ParseState& s, V value) -> std::string {
       std::uint64_t number = 0;
       if (!ParseUnsigned(value, 10000000, number)) {
         return Takes("delay", "microseconds from 0 to 10000000", value);
       }
       s.line.delayUs = static_cast<std::uint32_t>(number);
       return "";
     },
     HelpGroup::Saver, "--delay USECS",
     "frame period in microseconds (default 34000). The animation\nsteps at most once per 33.3 ms, "
     "counted in whole milliseconds,\nso from 34000 on every frame steps it; a shorter period "
     "runs\nat 34000, as its extra frames could not show a new step"},
    {"fps", ValueKind::None, kSaverLine, "[--fps | --no-fps]",
     [](ParseState& s, V) -> std::string {
       s.line.showFps = true;
       return "";
     },
     HelpGroup::Saver, "--fps", "show frames and animation steps per second at the bottom left"},
    {"no-fps", ValueKind::None, 0, nullptr,
     [](ParseState& s, V) -> std::string {
       s.line.showFps = false;
       return "";
     },
     HelpGroup::Saver, "--no-fps", "do not (the default)"},
    // The visual is ours to choose: the scene needs 8-bit RGB, double buffered.
    {"visual", ValueKind::Value, kSaverLine,
     "[--visual V] [--pair] [--mono] [--install] [--noinstall]", Ignore, HelpGroup::Saver,
     "--visual V, --pair, --mono, --install, --noinstall",
     "accepted as every hack accepts them; the scene always\nchooses its own 8-bit RGB visual"},
    {"pair", ValueKind::None, 0, nullptr, Ignore, HelpGroup::Saver, nullptr, nullptr},
    {"mono", ValueKind::None, 0, nullptr, Ignore, HelpGroup::Saver, nullptr, nullptr},
    {"install", ValueKind::None, 0, nullptr, Ignore, HelpGroup::Saver, nullptr, nullptr},
    {"noinstall", ValueKind::None, 0, nullptr, Ignore, HelpGroup::Saver, nullptr, nullptr},
    {"sync", ValueKind::None, kSaverLine, "[--sync]",
     [](ParseState& s, V) -> std::string {
       s.line.synchronous = true;
       return "";
     },
     HelpGroup::Saver, "--sync", "make every X request wait for its answer, to find a fault"},
    // Written by the full-screen Wayland saver for its own drawing
    // processes, so not in --help.
    {"wayland-output", ValueKind::Value, 0, nullptr,
     [](ParseState& s, V value) { return TakeId("wayland-output", value, s.line.waylandOutput); },
     HelpGroup::Saver, nullptr, nullptr},
    {"saver-parent", ValueKind::Value, 0, nullptr,
     [](ParseState& s, V value) { return TakeId("saver-parent", value, s.line.saverParent); },
     HelpGroup::Saver, nullptr, nullptr},
    {"render", ValueKind::None, kRenderLine, "--render --out DIR",
     [](ParseState& s, V) { return ChooseMode(s, RunMode::Render); }, HelpGroup::Headless,
     "--render", "write DIR/frame-0000.png and on"},
    {"out", ValueKind::Value, 0, nullptr,
     [](ParseState& s, V value) -> std::string {
       if (value.empty()) return "--out needs a folder name";
       s.line.outDir = value;
       return "";
     },
     HelpGroup::Headless, "--out DIR", "folder for the frames; made if missing"},
    {"frames", ValueKind::Value, kRenderLine, "[--frames N]",
     [](ParseState& s, V value) -> std::string {
       std::uint64_t number = 0;
       if (!ParseUnsigned(value, 1000000, number) || number == 0) {
         return Takes("frames", "a whole number from 1 to 1000000", value);
       }
       s.line.frames = static_cast<int>(number);
       return "";
     },
     HelpGroup::Headless, "--frames N", "how many frames to write (default 1)"},
    {"size", ValueKind::Value, kRenderLine, "[--size WxH]",
     [](ParseState& s, V value) -> std::string {
       if (!ParseSize(value, s.line.width, s.line.height)) {
         return Takes("size", "WIDTHxHEIGHT, each 1 to 16384", value);
       }
       return "";
     },
     HelpGroup::Headless, "--size WxH",
     "frame size in pixels, 1 to 16384 a side (default 1280x720)"},
    {"frame-ms", ValueKind::Value, kRenderLine, "[--frame-ms MS]",
     [](ParseState& s, V value) -> std::string {
       std::uint64_t number = 0;
       if (!ParseUnsigned(value, 3600000, number)) {
         return Takes("frame-ms", "a whole number of milliseconds from 0 to 3600000", value);
       }
       s.line.frameMs = static_cast<std::uint32_t>(number);
       return "";
     },
     HelpGroup::Headless, "--frame-ms MS",
     "virtual milliseconds before each frame (default 40: every\nframe steps the animation; from "
     "17 to 33, every second does)"},
    {"print-state", ValueKind::None, kStateLine, "--print-state",
     [](ParseState& s, V) { return ChooseMode(s, RunMode::PrintState); }, HelpGroup::Headless,
     "--print-state",
     "print the scene after set-up and after each of --steps N\nframes, 40 virtual ms apart, one "
     "JSON object a line"},
    {"steps", ValueKind::Value, kStateLine, "[--steps N]",
     [](ParseState& s, V value) -> std::string {
       std::uint64_t number = 0;
       if (!ParseUnsigned(value, 1000000, number)) {
         return Takes("steps", "a whole number from 0 to 1000000", value);
       }
       s.line.steps = static_cast<int>(number);
       return "";
     },
     HelpGroup::Headless, nullptr, nullptr},
    {"help", ValueKind::None, kProgramLine, "--help | --version",
     [](ParseState& s, V) { return Finish(s, RunMode::Help); }, HelpGroup::Program, "--help",
     "print this summary"},
    {"h", ValueKind::None, 0, nullptr, [](ParseState& s, V) { return Finish(s, RunMode::Help); },
     HelpGroup::Program, nullptr, nullptr},
    {"version", ValueKind::None, 0, nullptr,
     [](ParseState& s, V) { return Finish(s, RunMode::Version); }, HelpGroup::Program, "--version",
     "print the version"},
};

// Names must match in full, so "win" does not find "window". The pointer is into a constant table
// and stays good for the whole run.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptions) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// What only the whole line can tell: one mode, and the options it allows.
std::string CheckCombination(ParseState& state) {
  CommandLine& line = state.line;
  // The settings preview sends --window-id after the --root of the
  // programs line: the window named wins.
  if (state.windowIdGiven) {
    // Counted as one mode even when --root was given too, so "--root --window-id 5" passes, while
    // "--window --window-id 5" makes two and is refused below.
    line.mode = RunMode::WindowId;
    ++state.modes;
  } else if (state.rootGiven) {
    line.mode = RunMode::Root;
    ++state.modes;
  }
  // Comes before the tests that read the mode, since with two modes chosen the field holds just
  // the last one set.
  if (state.modes > 1) {
    return "choose one of --window, --root (or --window-id), --render and --print-state";
  }
  if (line.mode == RunMode::Render && line.outDir.empty()) {
    return "--render needs --out DIR, the folder for the frames";
  }
  // --x11 needs no such test, because --root and --window-id use X11 in any case.
  if (line.backend == Backend::Wayland && line.mode != RunMode::Window) {
    return "--wayland goes with a window of our own: --root and --window-id are X11 only";
  }
  // True when exactly one of the two was given.
  if ((line.waylandOutput != 0) != (line.saverParent != 0)) {
    return "--wayland-output and --saver-parent go together";
  }
  // The test above has made sure that both are given or neither, so looking at one is enough.
  if (line.waylandOutput != 0 && (!line.fullscreen || line.backend != Backend::Wayland)) {
    return "--wayland-output goes with --fullscreen --wayland";
  }
  if (line.fullscreen && line.mode != RunMode::Window) {
    return "--fullscreen goes with a window of our own, not with --root or --window-id";
  }
  return "";
}

// The rows of one group: the label in a column of 16, then the help, each
// further line under the first.
void AppendHelp(std::string& text, HelpGroup group) {
  constexpr std::size_t kLabelColumn = 16;
  // The two leading spaces and the label column make 18, where the help text starts.
  const std::string indent(2 + kLabelColumn, ' ');
  for (const OptionRow& row : kOptions) {
    if (row.group != group || row.help == nullptr) continue;
    const std::string label = row.label;
    text += "  " + label;
    // "--seed N" has 8 characters and gets 8 spaces; "--geometry WxH+X+Y" has 18, so its help
    // starts on the next line. A label of exactly 16 also goes there, as it would otherwise touch
    // its help.
    if (label.size() < kLabelColumn) {
      text += std::string(kLabelColumn - label.size(), ' ');
    } else {
      text += "\n" + indent;
    }
    for (const char* c = row.help; *c != '\0'; ++c) {
      text += *c;
      // Indents after each line break in the help, so a help text should not end with one.
      if (*c == '\n') text += indent;
    }
    text += '\n';
  }
}

// One usage line: `lead`, the program, then the usage of each option it
// shows, its own options before the shared ones, wrapped at 80 columns under
// the first option.
void AppendUsageLine(std::string& text, const char* lead, unsigned line) {
  constexpr std::size_t kWidth = 80;
  std::string out = std::string(lead) + "kevalo3d";
  const std::size_t indent = out.size() + 1;
  std::size_t lineStart = 0;
  for (const bool shared : {false, true}) {
    for (const OptionRow& row : kOptions) {
      if ((row.lines & line) == 0 || row.usage == nullptr || (row.lines != line) != shared) {
        continue;
      }
      const std::string usage = row.usage;
      if (out.size() - lineStart + 1 + usage.size() > kWidth) {
        out += "\n";
        lineStart = out.size();
        out += std::string(indent - 1, ' ');
      }
      out += " " + usage;
    }
  }
  text += out + "\n";
}

}  // namespace

bool ParseWindowId(const std::string& text, std::uint32_t& id) {
  std::uint64_t value = 0;
  // A bare "0x" is too short for this and fails as a decimal because of its x. "0x1a" gives 26,
  // and "010" is ten, not octal, since the base is passed explicitly.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex ? !ParseUnsigned(text.substr(2), UINT32_MAX, value, 16)
          : !ParseUnsigned(text, UINT32_MAX, value, 10)) {
    return false;
  }
  id = static_cast<std::uint32_t>(value);
  // 0 is X's None and names no window.
  return id != 0;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult result;
  ParseState state{result.commandLine};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = OptionName(args[i]);
    if (name.empty()) {
      result.error = "unexpected argument '" + args[i] + "'";
      return result;
    }
    const OptionRow* row = FindOption(name);
    if (row == nullptr) {
      result.error = "unknown option '" + args[i] + "'";
      return result;
    }
    if (row->kind == ValueKind::Value && i + 1 >= args.size()) {
      result.error = "option '" + args[i] + "' needs a value";
      return result;
    }
    const std::string& value = row->kind == ValueKind::Value ? args[++i] : args[i];
    result.error = row->apply(state, value);
    if (!result.error.empty()) return result;
  }
  if (state.done) {
    result.commandLine.mode = state.finished;
  } else {
    result.error = CheckCombination(state);
  }
  return result;
}

std::string UsageText() {
  std::string text;
  AppendUsageLine(text, "usage: ", kSaverLine);
  AppendUsageLine(text, "       ", kRenderLine);
  AppendUsageLine(text, "       ", kStateLine);
  AppendUsageLine(text, "       ", kProgramLine);
  text +=
      "\n"
      "KEVALO 3D Screensaver: tinted tiles tumble through orbit rings of light.\n"
      "\n";
  AppendHelp(text, HelpGroup::Saver);
  text +=
      "\n"
      "A given window is drawn in a child window of our own, with 8-bit RGB and no\n"
      "depth buffer. On Mesa's software rasterizer the saver rasterizes on its own\n"
      "thread or on a few threads, chosen from the screen size (the --size of\n"
      "--render), unless LP_NUM_THREADS is set.\n"
      "\n"
      "Without a display:\n";
  AppendHelp(text, HelpGroup::Headless);
  text += "\n";
  AppendHelp(text, HelpGroup::Program);
  text += "Options may start with one dash or two.\n";
  return text;
}

// The version must be a string literal, because it is joined to its neighbours at compile time.
std::string VersionText() { return "kevalo3d " KEVALO_VERSION_TEXT "\n"; }
