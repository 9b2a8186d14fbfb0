// The Wayland host is a module of its own, kevalo3d-wayland.so, which the
// program opens only when a compositor is to be tried: the X11 saver then
// never maps the Wayland client libraries. This is what the two share.
#pragma once

#include <string>

#include "host/linux/command_line.h"

// The module's entry: tries the compositor as ConnectWaylandCompositor does
// and runs the saver there (see RunWayland). Returns the exit status, or
// kWaylandNotReached with `notReached` naming what was tried (see
// WaylandNotReached).
using RunWaylandEntry = int (*)(const CommandLine& line, bool required, std::string& notReached);
constexpr int kWaylandNotReached = -1;
constexpr const char* kWaylandModuleFile = "kevalo3d-wayland.so";
constexpr const char* kWaylandEntryName = "kevalo3d_run_wayland";

// What the module was built as, which the program checks before calling it:
// a module of another build may lay out a CommandLine otherwise.
using WaylandBuildEntry = const char* (*)();
constexpr const char* kWaylandBuildName = "kevalo3d_wayland_build";
std::string WaylandModuleBuild();

// Whether $WAYLAND_DISPLAY names a compositor; without one, and unless
// Wayland is asked for, the compositor is not tried at all.
bool WaylandCompositorNamed();

// What is said of the compositor when none is named.
std::string WaylandNotNamed();
