#include "host/x11/x11_input.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "scene/scene.h"

namespace {

bool IsQuitKey(XKeyEvent& event) {
  char text[8] = {};
  KeySym key = NoSymbol;
  XLookupString(&event, text, sizeof text, &key, nullptr);
  const bool control = (event.state & ControlMask) != 0;
  return key == XK_q || key == XK_Q || key == XK_Escape ||
         (control && (key == XK_c || key == XK_C));
}

EventOutcome HandleEvent(X11Host& host, XEvent& event) {
  switch (event.type) {
    case ConfigureNotify:
      if (event.xconfigure.window == host.target &&
          ResizeDrawable(host, event.xconfigure.width, event.xconfigure.height)) {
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
      return host.quitOnInput &&
                     PointerMovedAway(host.pointer, event.xmotion.x_root, event.xmotion.y_root)
                 ? EventOutcome::Quit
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
