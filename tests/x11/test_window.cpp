// A window for the X11 tests to hand to kevalo3d: prints its id, then obeys
// lines on standard input ("resize W H", "destroy") until that closes.
//
// Usage: kevalo_test_window [WIDTHxHEIGHT [single-buffered | input-only]]
//        kevalo_test_window --close WINDOW   (asks WINDOW to close, as a window
//                                             manager's close button does)
//        kevalo_test_window --buffers WINDOW (prints the GL buffers of the
//                                             window's visual)
//        kevalo_test_window --cursor         (prints the size of the cursor
//                                             shown and its opaque pixels)
// With "single-buffered" the window takes a visual whose GL is single
// buffered only; without it, the screen's default visual, which has depth
// and stencil buffers. An "input-only" window cannot be drawn on.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Interns both atoms on the tester's own connection and sends one client message. The 0 it returns
// means the message was sent, not that the window closed; 1 means no display could be opened. The
// id is parsed with base 0, so the 0x form that main prints can be passed straight back.
int AskToClose(const char* id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::strtoul(id, nullptr, 0);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes the payload an array of longs, which is why the protocol atom and the time go
  // into data.l.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

// Goes from the window to its visual's id and from there to an XVisualInfo, the form glXGetConfig
// takes. The four values start at -1, so one that GLX did not fill in can be told from a real 0.
int PrintBuffers(const char* id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XWindowAttributes attributes = {};
  if (XGetWindowAttributes(display, std::strtoul(id, nullptr, 0), &attributes) == 0) return 1;
  XVisualInfo pattern = {};
  pattern.visualid = XVisualIDFromVisual(attributes.visual);
  int count = 0;
  XVisualInfo* visual = XGetVisualInfo(display, VisualIDMask, &pattern, &count);
  if (visual == nullptr) return 1;
  int depth = -1;
  int stencil = -1;
  int doubleBuffer = -1;
  int alpha = -1;
  glXGetConfig(display, visual, GLX_ALPHA_SIZE, &alpha);
  glXGetConfig(display, visual, GLX_DEPTH_SIZE, &depth);
  glXGetConfig(display, visual, GLX_STENCIL_SIZE, &stencil);
  glXGetConfig(display, visual, GLX_DOUBLEBUFFER, &doubleBuffer);
  std::printf("visual=0x%lx depth=%d stencil=%d double=%d alpha=%d\n", visual->visualid, depth,
              stencil, doubleBuffer, alpha);
  XFree(visual);
  XCloseDisplay(display);
  return 0;
}

int PrintCursor() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return 1;
  int opaque = 0;
  // Each element holds one ARGB pixel with alpha in bits 24 to 31. Any alpha above zero counts:
  // 0x80000000 gives 0x80 and adds one, 0x00ffffff gives 0 and adds nothing.
  for (int i = 0; i < image->width * image->height; ++i) opaque += (image->pixels[i] >> 24) != 0;
  std::printf("size=%dx%d opaque=%d\n", image->width, image->height, opaque);
  XFree(image);
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--close") == 0) return AskToClose(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--buffers") == 0) return PrintBuffers(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--cursor") == 0) return PrintCursor();
  unsigned width = 640;
  unsigned height = 400;
  // Both numbers must match: "800x600" yields 2 and passes, while "800" yields 1 and ends in the
  // usage text, as does "--close" without a window.
  if (argc > 1 && std::sscanf(argv[1], "%ux%u", &width, &height) != 2) {
    std::fprintf(stderr,
                 "usage: kevalo_test_window [WIDTHxHEIGHT [single-buffered | input-only]]\n");
    return 2;
  }
  const bool singleBuffered = argc > 2 && std::strcmp(argv[2], "single-buffered") == 0;
  const bool inputOnly = argc > 2 && std::strcmp(argv[2], "input-only") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kevalo_test_window: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  Window window = 0;
  if (singleBuffered) {
    XVisualInfo pattern = {};
    pattern.screen = screen;
    pattern.depth = 24;
    pattern.c_class = TrueColor;
    int count = 0;
    XVisualInfo* visuals = XGetVisualInfo(
        display, VisualScreenMask | VisualDepthMask | VisualClassMask, &pattern, &count);
    for (int i = 0; i < count && window == 0; ++i) {
      // Starts at 1 so that a visual glXGetConfig cannot describe is skipped like a
      // double-buffered one.
      int doubleBuffer = 1;
      glXGetConfig(display, &visuals[i], GLX_DOUBLEBUFFER, &doubleBuffer);
      if (doubleBuffer) continue;
      XSetWindowAttributes attributes = {};
      // A window whose visual or depth may differ from its parent's needs its own colormap and
      // border pixel; inheriting the root's would fail with BadMatch.
      attributes.colormap =
          XCreateColormap(display, RootWindow(display, screen), visuals[i].visual, AllocNone);
      attributes.background_pixel = 0;
      attributes.border_pixel = 0;
      window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 24,
                             InputOutput, visuals[i].visual,
                             CWColormap | CWBackPixel | CWBorderPixel, &attributes);
    }
    if (visuals != nullptr) XFree(visuals);
    if (window == 0) {
      std::fprintf(stderr, "kevalo_test_window: no single-buffered GL visual\n");
      return 1;
    }
  } else if (inputOnly) {
    XSetWindowAttributes attributes = {};
    // X requires depth 0 and border width 0 for an InputOnly window.
    window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0,
                           InputOnly, CopyFromParent, 0, &attributes);
  } else {
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                 BlackPixel(display, screen), BlackPixel(display, screen));
  }
  XStoreName(display, window, "kevalo test window");
  XMapWindow(display, window);
  // The round trip makes sure the server has the window before its id is printed, since the reader
  // will use that id over another connection.
  XSync(display, False);
  std::printf("0x%lx\n", window);
  std::fflush(stdout);
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    poll(fds, 2, -1);
    // Events are read only to be dropped; left unread, they would keep the connection readable and
    // poll would return at once every time.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    // A closed pipe may report only POLLHUP; the read below then returns 0 and ends the loop.
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[256];
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline = 0;
    // One read may bring several lines or part of one. After "resize 300 200\ndes" the resize runs
    // and "des" waits in pending for the rest.
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string command = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      unsigned w = 0;
      unsigned h = 0;
      if (std::sscanf(command.c_str(), "resize %u %u", &w, &h) == 2) {
        XResizeWindow(display, window, w, h);
      } else if (command == "destroy" && window != 0) {
        XDestroyWindow(display, window);
        // Zero marks the window as gone, so a second "destroy" makes no X call.
        window = 0;
      }
      // The server has handled the request before "ok" goes out, so a test can look at the result
      // straight away. Every complete line gets its "ok", even an unknown one.
      XSync(display, False);
      std::printf("ok\n");
      std::fflush(stdout);
    }
  }
  XCloseDisplay(display);
  return 0;
}
