// The Wayland host: a window of our own, or the whole output, on a Wayland
// compositor through xdg-shell, paced like the X11 host.
#pragma once

#include "host/linux/command_line.h"

#include <string>

struct wl_display;

// The compositor named by $WAYLAND_DISPLAY (or handed over in
// $WAYLAND_SOCKET), or nullptr, with nothing said on standard error. With
// `required` it also tries the default socket when the variable is unset.
wl_display* ConnectWaylandCompositor(bool required);

// What ConnectWaylandCompositor did not reach, for a message: "the Wayland
// compositor 'wayland-1' (XDG_RUNTIME_DIR is not set)", or "a Wayland
// compositor (WAYLAND_DISPLAY is not set)" when none is named.
std::string WaylandNotReached();

// The compositor ConnectWaylandCompositor reached: its socket's name
// ("wayland-1"), the one thing every client of it agrees on.
const std::string& WaylandSocketName();

// Runs until the saver ends on `display`, which it disconnects; returns the
// process exit status, or ends the process by the stop signal it received.
int RunWaylandSaver(const CommandLine& line, wl_display* display);
