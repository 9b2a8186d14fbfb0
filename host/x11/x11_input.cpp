#include "host/x11/x11_input.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "scene/scene.h"

namespace {

constexpr int kMouseSlackPixels = 4;  // movement up to this much does not end fullscreen

bool IsQuitKey(XKeyEvent& event) {
  char text[8] = {};
  KeySym key = NoSymbol;
  XLookupString(&event, text, sizeof text, &key, nullptr);
  const bool control = (event.state & ControlMask) != 0;
  return key == XK_q || key == XK_Q || key == XK_Escape ||
         (control && (key == XK_c || key == XK_C));
}

// The first position seen is where the pointer rests; only a move away
// from it ends the saver.
bool PointerMovedAway(X11Host& host, const XMotionEvent& motion) {
  if (!host.pointerSeen) {
    host.pointerSeen = true;
    host.pointerX = motion.x_root;
    host.pointerY = motion.y_root;
    return false;
  }
  return std::abs(motion.x_root - host.pointerX) > kMouseSlackPixels ||
         std::abs(motion.y_root - host.pointerY) > kMouseSlackPixels;
}

EventOutcome HandleEvent(X11Host& host, XEvent& event) {
  switch (event.type) {
    case ConfigureNotify:
      if (event.xconfigure.window == host.target &&
          (event.xconfigure.width != host.width || event.xconfigure.height != host.height)) {
        ResizeDrawable(host, event.xconfigure.width, event.xconfigure.height);
        SceneResize(host.width, host.height);
      }
      return EventOutcome::Carry;
    case DestroyNotify:
      return event.xdestroywindow.window == host.target ? EventOutcome::TargetGone
                                                        : EventOutcome::Carry;
    case ClientMessage:
      return static_cast<Atom>(event.xclient.data.l[0]) == host.deleteWindow && host.ownTarget
                 ? EventOutcome::Quit
                 : EventOutcome::Carry;
    case KeyPress:
      return host.quitOnInput || (host.quitKeys && IsQuitKey(event.xkey)) ? EventOutcome::Quit
                                                                          : EventOutcome::Carry;
    case ButtonPress:
      return host.quitOnInput ? EventOutcome::Quit : EventOutcome::Carry;
    case MotionNotify:
      return host.quitOnInput && PointerMovedAway(host, event.xmotion) ? EventOutcome::Quit
                                                                        : EventOutcome::Carry;
    default:
      return EventOutcome::Carry;
  }
}

}  // namespace

EventOutcome HandleEvents(X11Host& host) {
  while (XPending(host.display) > 0) {
    XEvent event;
    XNextEvent(host.display, &event);
    const EventOutcome outcome = HandleEvent(host, event);
    if (outcome != EventOutcome::Carry) return outcome;
  }
  return EventOutcome::Carry;
}
