/*
 * Turns the argument words into a CommandLine or a single error message, working on strings alone.
 * ParseCommandLine walks the words once, left to right: OptionName strips the dashes, and an
 * option with a value takes the next word, which is checked before it is stored. The first bad
 * word ends the walk; what depends on the whole line, such as a mode being given, is checked after
 * it. A repeated option overwrites the earlier one.
 */
#include "host/headless/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Accepts "-name" and "--name"; returns the bare name, or "" for a
// non-option word.
std::string OptionName(const std::string& arg) {
  // A lone "-" or "--" matches neither test and so counts as a non-option word.
  if (arg.size() >= 3 && arg[0] == '-' && arg[1] == '-') return arg.substr(2);
  if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') return arg.substr(1);
  return "";
}

bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // strtoull would skip leading blanks and accept a sign, wrapping "-1" to a huge number, so the
  // first character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  // errno, cleared above, shows overflow, and `end` stops short of the terminator on trailing text
  // such as "12px". `value` is left alone on failure.
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  // Splits at the first 'x': "1280x720" gives 1280 and 720, while "1x2x3" leaves "2x3", which
  // ParseUnsigned refuses. Zero is ruled out here because ParseUnsigned checks only the upper
  // bound.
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

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult result;
  CommandLine& line = result.commandLine;
  bool modeGiven = false;
  // Returns a copy of the result that still holds the options read so far, so a caller must look
  // at `error` first.
  auto fail = [&result](const std::string& message) {
    result.error = message;
    return result;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = OptionName(args[i]);
    if (name.empty()) return fail("unexpected argument '" + args[i] + "'");
    // Help ends the parse at once: "--help --bogus" shows help, but "--bogus --help" is an error.
    if (name == "help" || name == "h") {
      line.mode = RunMode::Help;
      return result;
    }
    if (name == "render" || name == "print-state") {
      line.mode = name == "render" ? RunMode::Render : RunMode::PrintState;
      modeGiven = true;
      continue;
    }
    const bool takesValue = name == "out" || name == "frames" || name == "size" || name == "seed" ||
                            name == "frame-ms" || name == "steps";
    // Tested before the value is looked for, so an unknown last word is not reported as lacking
    // one.
    if (!takesValue) return fail("unknown option '" + args[i] + "'");
    if (i + 1 >= args.size()) return fail("option '" + args[i] + "' needs a value");
    // Advancing `i` keeps the value from being read as an option, even with a leading dash: "--out
    // --render" names a folder and sets no mode.
    const std::string& value = args[++i];
    std::uint64_t number = 0;
    if (name == "out") {
      if (value.empty()) return fail("--out needs a folder name");
      line.outDir = value;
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
      // Seed 0 still fills the optional, which keeps it distinct from no seed given.
      line.seed = static_cast<std::uint32_t>(number);
    } else {  // frame-ms
      if (!ParseUnsigned(value, 3600000, number)) {
        return fail("--frame-ms takes a whole number of milliseconds from 0 to 3600000, not '" +
                    value + "'");
      }
      line.frameMs = static_cast<std::uint32_t>(number);
    }
  }
  if (!modeGiven) return fail("say what to do: --render or --print-state");
  // Checked after the loop because --out may come before or after --render.
  if (line.mode == RunMode::Render && line.outDir.empty()) {
    return fail("--render needs --out DIR, the folder for the frames");
  }
  return result;
}

std::string UsageText() {
  return "usage: kevalo3d --render --out DIR [--frames N] [--size WxH] [--seed S] [--frame-ms MS]\n"
         "       kevalo3d --print-state [--seed S] [--steps N]\n"
         "       kevalo3d --help\n"
         "\n"
         "  --render       draw frames without a display and write DIR/frame-0000.png and on\n"
         "  --print-state  print the scene after set-up and after each of N frames, one JSON\n"
         "                 object a line\n"
         "  --out DIR      folder for the frames; made if missing\n"
         "  --frames N     how many frames to write (default 1)\n"
         "  --size WxH     frame size in pixels, 1 to 16384 a side (default 1280x720)\n"
         "  --seed S       seed of the scene random source (default: the time in seconds)\n"
         "  --frame-ms MS  virtual milliseconds before each frame (default 40: every frame\n"
         "                 steps the animation; from 17 to 33, every second frame does)\n"
         "  --steps N      frames to run for --print-state, 40 virtual ms apart (default 0)\n"
         "\n"
         "Options may start with one dash or two.\n";
}
