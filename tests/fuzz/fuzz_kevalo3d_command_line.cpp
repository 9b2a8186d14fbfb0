// The kevalo3d command line: arguments split at newlines, each also tried as
// a window id the way $XSCREENSAVER_WINDOW is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/linux/command_line.h"
#include "tests/fuzz/fuzz_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = ArgumentsFromLines(data, size);
  const ParseResult parsed = ParseCommandLine(args);
  if (parsed.error.empty()) {
    const CommandLine& line = parsed.commandLine;
    if (line.width < 1 || line.width > kMaxSurfaceSide || line.height < 1 ||
        line.height > kMaxSurfaceSide || line.frames < 1) {
      __builtin_trap();
    }
    if (line.mode == RunMode::WindowId && line.windowId == 0) __builtin_trap();
    // -geometry: a size whole or not at all, and offsets X can carry.
    const WindowGeometry& g = line.geometry;
    if ((g.width == 0) != (g.height == 0) || g.width < 0 || g.width > kMaxSurfaceSide ||
        g.height < 0 || g.height > kMaxSurfaceSide || g.x < 0 || g.x > 32767 || g.y < 0 ||
        g.y > 32767 || (!g.placed && (g.x != 0 || g.y != 0))) {
      __builtin_trap();
    }
  }
  for (const std::string& arg : args) {
    std::uint32_t id = 0;
    if (ParseWindowId(arg, id) && id == 0) __builtin_trap();
  }
  return 0;
}
