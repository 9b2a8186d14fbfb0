// The kevalo3d-idle command line: how long the user is away before the saver
// shows, and the saver's own options it passes on. A pure parse, tested
// without a compositor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IdleOptions {
  std::uint32_t timeoutS = 300;
  bool help = false;
  bool version = false;
  // For the saver: kevalo3d's own spelling of --delay and --fps.
  std::uint32_t delayUs = 34000;
  bool showFps = false;
};

// A timeout shorter than this would cover the desktop while it is being read.
constexpr std::uint32_t kMinTimeoutS = 60;
constexpr std::uint32_t kMaxTimeoutS = 86400;

struct IdleParse {
  IdleOptions options;
  std::string error;  // empty when the line is usable
};

// `args` excludes the program name. Options take one or two leading dashes.
IdleParse ParseIdleOptions(const std::vector<std::string>& args);

// The saver's command line, from its program file on: kevalo3d on every
// output of the Wayland session.
std::vector<std::string> SaverArguments(const std::string& program, const IdleOptions& options);

std::string IdleUsageText();
std::string IdleVersionText();
