// The Wayland host: a window of our own, or the whole output, on a Wayland
// compositor through xdg-shell, paced like the X11 host.
#pragma once

#include "host/linux/command_line.h"

#include <string>

struct wl_display;

// A compositor reached, or why not.
struct WaylandConnection {
  wl_display* display = nullptr;
  // The socket tried ("wayland-1", or "WAYLAND_SOCKET=5" for a connection
  // handed over), the one thing every client of it agrees on; empty when
  // none is named.
  std::string name;
  // Why no connection, for a message: "the Wayland compositor 'wayland-1'
  // (XDG_RUNTIME_DIR is not set)", "... (nothing listens at
  // /run/user/1000/wayland-1)", or "a Wayland compositor (WAYLAND_DISPLAY
  // is not set)" when none is named.
  std::string notReached;
};

// The compositor named by $WAYLAND_DISPLAY (or handed over in
// $WAYLAND_SOCKET), with nothing said on standard error. With `required` it
// also tries the default socket when the variable is unset.
WaylandConnection ConnectWaylandCompositor(bool required);

// Runs one window (of our own, or a drawing process's full-screen one) on
// `display`, which it disconnects, until it ends; returns the process exit
// status, or ends the process by the stop signal it received.
int RunWaylandWindow(const CommandLine& line, wl_display* display);
