// The X events the saver answers: size changes of its target, the target
// going away, and in a window of its own the input that quits.
#pragma once

#include "host/x11/x11_window.h"

enum class EventOutcome {
  Carry,       // draw on
  Quit,        // a quit key, close request or, full screen, any input
  TargetGone,  // the window we drew for was destroyed
};

// Handles every queued event without waiting.
EventOutcome HandleEvents(X11Host& host);
