// The Wayland host: a window of our own, or the whole output, on a Wayland
// compositor through xdg-shell, paced like the X11 host.
#pragma once

#include "host/linux/command_line.h"

struct wl_display;

// The compositor named by $WAYLAND_DISPLAY, or nullptr. With `required` it
// also tries the default socket when the variable is unset.
wl_display* ConnectWaylandCompositor(bool required);

// What ConnectWaylandCompositor tried, for a message.
const char* WaylandDisplayName();

// Runs until the saver ends on `display`, which it disconnects; returns the
// process exit status, or ends the process by the stop signal it received.
int RunWaylandSaver(const CommandLine& line, wl_display* display);
