// Full screen on Wayland covers every output, each with a scene of its own.
// The scene is one record per process, so the saver is a process that owns
// the outputs, the signals and the exit, and starts one drawing process (the
// same program, told its output) per output: a new output gets one as soon
// as the compositor has described it, a removed one takes only its own away.
// Whatever ends one drawing process ends the saver (input, a close, lost
// full screen, a failure), and a stop signal to the saver ends them all.
#pragma once

#include "host/linux/command_line.h"
#include "host/wayland/wayland_host.h"

// Runs a window of our own on the compositor connected, which it
// disconnects: the saver of
// every output for --fullscreen, one drawing process of it when told its
// output, else one window. Returns the exit status, or ends the process by
// the stop signal it received.
int RunWayland(const CommandLine& line, const WaylandConnection& connection);
