// The Wayland host: a window of our own, or the whole output, on a Wayland
// compositor through xdg-shell, paced like the X11 host.
#pragma once

#include "host/linux/command_line.h"
#include "host/wayland/wayland_display.h"

// Runs one window (of our own, or a drawing process's full-screen one) on
// the compositor connected, which it disconnects, until it ends; returns
// the process exit status, or ends the process by the stop signal it
// received.
int RunWaylandWindow(const CommandLine& line, const WaylandConnection& connection);
