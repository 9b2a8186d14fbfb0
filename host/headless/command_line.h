// The kevalo3d command line: which host runs and with what. A pure parse,
// so every row of it is tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class RunMode {
  Render,      // headless frames to PNG
  PrintState,  // headless scene state as JSON lines
  Help,
};

struct CommandLine {
  RunMode mode = RunMode::Help;
  std::string outDir;
  int frames = 1;
  int width = 1280;
  int height = 720;
  std::optional<std::uint32_t> seed;
  std::uint32_t frameMs = 40;  // 40 ms steps the animation on every frame
  int steps = 0;
};

constexpr int kMaxSurfaceSide = 16384;

struct ParseResult {
  CommandLine commandLine;
  std::string error;  // empty when the line is usable
};

// `args` excludes the program name. Options take one or two leading dashes.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The usage text, for --help and after a usage error.
std::string UsageText();
