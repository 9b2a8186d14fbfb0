// The Linux saver host: a GL hack in the XScreenSaver manner. It draws on a
// window it is given ($XSCREENSAVER_WINDOW, --window-id, the root) or on one
// of its own, paces frames on the monotonic clock and ends on a signal, on
// its window going away or, in a window of its own, on the keys that quit.
#pragma once

#include "host/linux/command_line.h"

#include <string>

// Runs until the saver ends; returns the process exit status, or ends the
// process by the stop signal it received. `alsoNotReached` names what was
// tried before the X display, for the message when that cannot be opened
// either (see WaylandConnection).
int RunX11Saver(const CommandLine& line, const std::string& alsoNotReached = "");
