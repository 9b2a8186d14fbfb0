/*
 * Empties the X event queue, reducing each event to carry on, quit or target gone. Resizes and
 * exposures only set flags on the host, so several in one pass count once. The frame loop's wait
 * reads and clears those flags afterwards.
 */
#include "host/x11/x11_input.h"

#include <X11/Xutil.h>

#include "host/linux/input_rules.h"

namespace {

// The key symbol comes from the lookup with modifiers such as Shift applied; the text is
// discarded, and Control is passed on separately.
bool IsQuitKeyEvent(XKeyEvent& event) {
  char text[8] = {};
  KeySym key = NoSymbol;
  XLookupString(&event, text, sizeof text, &key, nullptr);
  return IsQuitKey(static_cast<std::uint32_t>(key), (event.state & ControlMask) != 0);
}

EventOutcome HandleEvent(X11Host& host, XEvent& event) {
  switch (event.type) {
    case ConfigureNotify:
      // A size that is unchanged after capping sets no flag: growing a side already at the cap is
      // no resize.
      if (event.xconfigure.window == host.target &&
          ResizeDrawable(host, event.xconfigure.width, event.xconfigure.height)) {
        host.resized = true;
      }
      return EventOutcome::Carry;
    case Expose:
      if (event.xexpose.window == host.drawable) host.exposed = true;
      return EventOutcome::Carry;
    case DestroyNotify:
      return event.xdestroywindow.window == host.target ? EventOutcome::TargetGone
                                                        : EventOutcome::Carry;
    case ClientMessage:
      return static_cast<Atom>(event.xclient.data.l[0]) == host.deleteWindow && host.ownTarget
                 ? EventOutcome::Quit
                 : EventOutcome::Carry;
    case KeyPress:
      return host.quitOnInput || (host.quitKeys && IsQuitKeyEvent(event.xkey))
                 ? EventOutcome::Quit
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
  // XPending also flushes queued requests, and its count keeps XNextEvent from blocking.
  while (XPending(host.display) > 0) {
    XEvent event;
    XNextEvent(host.display, &event);
    const EventOutcome outcome = HandleEvent(host, event);
    // Later events stay queued once one ends the run.
    if (outcome != EventOutcome::Carry) return outcome;
  }
  return EventOutcome::Carry;
}
