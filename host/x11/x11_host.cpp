#include "host/x11/x11_host.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/x11/fps_overlay.h"
#include "scene/scene.h"

namespace {

constexpr int kOwnWidth = 1280;
constexpr int kOwnHeight = 720;
constexpr int kMouseSlackPixels = 4;  // movement up to this much does not end fullscreen

struct X11Host {
  Display* display = nullptr;
  int screen = 0;
  Window target = 0;    // the window we draw for: given, root, or our own
  Window drawable = 0;  // where GL draws: target, or our child covering it
  bool ownTarget = false;
  bool ownDrawable = false;
  Colormap colormap = 0;
  GLXContext context = nullptr;
  Atom deleteWindow = 0;
  int width = 0;
  int height = 0;
  bool quitKeys = false;     // a window of our own: q, Escape, Ctrl-C
  bool quitOnInput = false;  // fullscreen: any key, click or movement
  bool pointerSeen = false;
  int pointerX = 0;
  int pointerY = 0;
};

// Set from the X error handler and the signal handler; read by the loop.
volatile std::sig_atomic_t windowGone = 0;
Window watchedTarget = 0;
Window watchedDrawable = 0;
int signalPipe[2] = {-1, -1};

int OnXError(Display*, XErrorEvent* error) {
  // The window we were given was destroyed under us: the saver is over.
  if (error->resourceid != 0 &&
      (error->resourceid == watchedTarget || error->resourceid == watchedDrawable)) {
    windowGone = 1;
  }
  return 0;
}

int OnXIOError(Display*) {
  std::fprintf(stderr, "kevalo3d: lost the connection to the X display\n");
  std::_Exit(1);
}

void OnStopSignal(int) {
  const char byte = 1;
  // Nothing to do if the pipe is full: the loop is already waking.
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

bool InstallStopSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  return true;
}

std::int64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The scene's tick source: the same clock in whole milliseconds, wrapping.
std::uint32_t MonotonicMs() { return static_cast<std::uint32_t>(MonotonicUs() / 1000); }

bool GlxContextIsCurrent() { return glXGetCurrentContext() != nullptr; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "kevalo3d: %s\n", message.c_str());
  return 1;
}

std::string Hex(Window window) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", window);
  return text;
}

// The window a desktop draws its background on: a virtual root when the
// window manager made one, else the real root.
Window VirtualRoot(Display* display, int screen) {
  const Window root = RootWindow(display, screen);
  const Atom vroot = XInternAtom(display, "__SWM_VROOT", False);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = root;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && found == root; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], vroot, 0, 1, False, XA_WINDOW, &type, &format,
                             &items, &after, &data) == Success &&
          type == XA_WINDOW && items == 1 && data != nullptr) {
        found = *reinterpret_cast<Window*>(data);
      }
      if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

bool VisualDoesDoubleBufferedGl(Display* display, XVisualInfo* visual) {
  int useGl = 0;
  int rgba = 0;
  int doubleBuffer = 0;
  return glXGetConfig(display, visual, GLX_USE_GL, &useGl) == 0 && useGl &&
         glXGetConfig(display, visual, GLX_RGBA, &rgba) == 0 && rgba &&
         glXGetConfig(display, visual, GLX_DOUBLEBUFFER, &doubleBuffer) == 0 && doubleBuffer;
}

// A double-buffered RGB visual, with a 24-bit depth buffer where there is one.
XVisualInfo* ChooseGlVisual(Display* display, int screen) {
  int withDepth[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                     GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
  if (XVisualInfo* visual = glXChooseVisual(display, screen, withDepth)) return visual;
  int anyDepth[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1, None};
  return glXChooseVisual(display, screen, anyDepth);
}

XVisualInfo* VisualOfWindow(Display* display, const XWindowAttributes& attributes) {
  XVisualInfo pattern = {};
  pattern.visualid = XVisualIDFromVisual(attributes.visual);
  int count = 0;
  return XGetVisualInfo(display, VisualIDMask, &pattern, &count);
}

Window CreateGlWindow(X11Host& host, Window parent, XVisualInfo* visual, int x, int y, int width,
                      int height, long events) {
  host.colormap = XCreateColormap(host.display, parent, visual->visual, AllocNone);
  XSetWindowAttributes attributes = {};
  attributes.colormap = host.colormap;
  attributes.background_pixel = BlackPixel(host.display, host.screen);
  attributes.border_pixel = 0;
  attributes.event_mask = events;
  return XCreateWindow(host.display, parent, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height), 0, visual->depth, InputOutput, visual->visual,
                       CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
}

void HideCursor(X11Host& host) {
  static char empty[1] = {0};
  const Pixmap pixmap = XCreateBitmapFromData(host.display, host.drawable, empty, 1, 1);
  XColor black = {};
  const Cursor cursor = XCreatePixmapCursor(host.display, pixmap, pixmap, &black, &black, 0, 0);
  XDefineCursor(host.display, host.drawable, cursor);
  XFreeCursor(host.display, cursor);
  XFreePixmap(host.display, pixmap);
}

// A window of our own, titled, closable, and covering the screen when asked.
int OpenOwnWindow(X11Host& host, const CommandLine& line, XVisualInfo*& visual) {
  visual = ChooseGlVisual(host.display, host.screen);
  if (visual == nullptr) {
    return Fail("the X display offers no double-buffered RGB GLX visual (is Mesa's libgl1-mesa-dri installed?)");
  }
  host.width = line.fullscreen ? DisplayWidth(host.display, host.screen) : kOwnWidth;
  host.height = line.fullscreen ? DisplayHeight(host.display, host.screen) : kOwnHeight;
  long events = StructureNotifyMask | KeyPressMask;
  if (line.fullscreen) events |= ButtonPressMask | PointerMotionMask;
  host.target = CreateGlWindow(host, RootWindow(host.display, host.screen), visual, 0, 0,
                               host.width, host.height, events);
  host.drawable = host.target;
  host.ownTarget = true;
  const char* title = "KEVALO 3D Screensaver";
  XStoreName(host.display, host.target, title);
  const Atom utf8 = XInternAtom(host.display, "UTF8_STRING", False);
  XChangeProperty(host.display, host.target, XInternAtom(host.display, "_NET_WM_NAME", False), utf8,
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(std::char_traits<char>::length(title)));
  XClassHint classHint = {const_cast<char*>("kevalo3d"), const_cast<char*>("Kevalo3d")};
  XSetClassHint(host.display, host.target, &classHint);
  host.deleteWindow = XInternAtom(host.display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(host.display, host.target, &host.deleteWindow, 1);
  if (line.fullscreen) {
    Atom fullscreen = XInternAtom(host.display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(host.display, host.target, XInternAtom(host.display, "_NET_WM_STATE", False),
                    XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&fullscreen), 1);
    HideCursor(host);
  }
  host.quitKeys = true;
  host.quitOnInput = line.fullscreen;
  XMapRaised(host.display, host.target);
  return 0;
}

// A window someone else made: draw on it when its visual does double-buffered
// GL, else on a child of our own that covers it and follows its size.
int AdoptWindow(X11Host& host, Window window, const std::string& whose, XVisualInfo*& visual) {
  XWindowAttributes attributes = {};
  XSync(host.display, False);
  watchedTarget = window;
  if (XGetWindowAttributes(host.display, window, &attributes) == 0) {
    return Fail(whose + " " + Hex(window) + " is not a window on this display");
  }
  host.target = window;
  host.width = attributes.width;
  host.height = attributes.height;
  // Only size changes and destruction: input belongs to whoever runs us.
  XSelectInput(host.display, window, StructureNotifyMask);
  visual = VisualOfWindow(host.display, attributes);
  if (visual != nullptr && VisualDoesDoubleBufferedGl(host.display, visual)) {
    host.drawable = window;
    return 0;
  }
  if (visual != nullptr) XFree(visual);
  visual = ChooseGlVisual(host.display, host.screen);
  if (visual == nullptr) {
    return Fail("the X display offers no double-buffered RGB GLX visual for a child of " + Hex(window));
  }
  host.drawable = CreateGlWindow(host, window, visual, 0, 0, host.width, host.height, 0);
  host.ownDrawable = true;
  XMapWindow(host.display, host.drawable);
  return 0;
}

void Resize(X11Host& host, int width, int height) {
  if (width == host.width && height == host.height) return;
  host.width = width;
  host.height = height;
  if (host.ownDrawable) {
    XResizeWindow(host.display, host.drawable, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
  }
  SceneResize(width, height);
}

// Handles every queued event; true when the saver should end.
bool HandleEvents(X11Host& host) {
  while (XPending(host.display) > 0) {
    XEvent event;
    XNextEvent(host.display, &event);
    switch (event.type) {
      case ConfigureNotify:
        if (event.xconfigure.window == host.target) {
          Resize(host, event.xconfigure.width, event.xconfigure.height);
        }
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == host.target) windowGone = 1;
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == host.deleteWindow) return true;
        break;
      case KeyPress: {
        if (host.quitOnInput) return true;
        char text[8] = {};
        KeySym key = NoSymbol;
        XLookupString(&event.xkey, text, sizeof text, &key, nullptr);
        const bool control = (event.xkey.state & ControlMask) != 0;
        if (key == XK_q || key == XK_Q || key == XK_Escape || (control && (key == XK_c || key == XK_C))) {
          return true;
        }
        break;
      }
      case ButtonPress:
        if (host.quitOnInput) return true;
        break;
      case MotionNotify:
        if (!host.quitOnInput) break;
        // The first position seen is where the pointer rests; only a move
        // away from it ends the saver.
        if (!host.pointerSeen) {
          host.pointerSeen = true;
          host.pointerX = event.xmotion.x_root;
          host.pointerY = event.xmotion.y_root;
        } else if (std::abs(event.xmotion.x_root - host.pointerX) > kMouseSlackPixels ||
                   std::abs(event.xmotion.y_root - host.pointerY) > kMouseSlackPixels) {
          return true;
        }
        break;
      default:
        break;
    }
    if (windowGone) return true;
  }
  return windowGone != 0;
}

// Sleeps until the deadline, an X event or a stop signal; true on a signal.
bool WaitUntil(X11Host& host, std::int64_t deadlineUs) {
  pollfd fds[2] = {{ConnectionNumber(host.display), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
  const std::int64_t left = deadlineUs - MonotonicUs();
  timespec timeout = {};
  if (left > 0) {
    timeout.tv_sec = static_cast<time_t>(left / 1000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000) * 1000;
  }
  if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) return false;
  return (fds[1].revents & POLLIN) != 0;
}

void CloseHost(X11Host& host) {
  if (host.context != nullptr) {
    glXMakeCurrent(host.display, None, nullptr);
    glXDestroyContext(host.display, host.context);
  }
  if ((host.ownDrawable || host.ownTarget) && !windowGone) {
    XDestroyWindow(host.display, host.ownTarget ? host.target : host.drawable);
  }
  if (host.colormap != 0) XFreeColormap(host.display, host.colormap);
  XCloseDisplay(host.display);
}

}  // namespace

int RunX11Saver(const CommandLine& line) {
  // First of all, so that a stop during set-up still ends the saver cleanly.
  if (!InstallStopSignals()) return Fail("could not set up signal handling");
  X11Host host;
  const char* displayName = line.display.empty() ? nullptr : line.display.c_str();
  host.display = XOpenDisplay(displayName);
  if (host.display == nullptr) {
    const char* named = displayName != nullptr ? displayName : std::getenv("DISPLAY");
    return Fail(std::string("cannot open the X display '") + (named != nullptr ? named : "") +
                "' (set DISPLAY or --display, or draw without one: --render --out DIR)");
  }
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
  host.screen = DefaultScreen(host.display);
  int errorBase = 0;
  int eventBase = 0;
  if (!glXQueryExtension(host.display, &errorBase, &eventBase)) {
    XCloseDisplay(host.display);
    return Fail("the X display has no GLX extension, so it cannot draw OpenGL");
  }
  XVisualInfo* visual = nullptr;
  int status = 0;
  if (line.mode == RunMode::Window) {
    status = OpenOwnWindow(host, line, visual);
  } else if (line.mode == RunMode::WindowId) {
    status = AdoptWindow(host, line.windowId, "--window-id", visual);
  } else {
    const char* given = std::getenv("XSCREENSAVER_WINDOW");
    std::uint32_t id = 0;
    if (given != nullptr && *given != '\0') {
      if (!ParseWindowId(given, id)) {
        XCloseDisplay(host.display);
        return Fail(std::string("XSCREENSAVER_WINDOW holds '") + given + "', not a window id");
      }
      status = AdoptWindow(host, id, "XSCREENSAVER_WINDOW", visual);
    } else {
      status = AdoptWindow(host, VirtualRoot(host.display, host.screen), "the root window", visual);
    }
  }
  if (status != 0) {
    if (visual != nullptr) XFree(visual);
    XCloseDisplay(host.display);
    return status;
  }
  watchedTarget = host.target;
  watchedDrawable = host.drawable;
  host.context = glXCreateContext(host.display, visual, nullptr, True);
  XFree(visual);
  if (host.context == nullptr || !glXMakeCurrent(host.display, host.drawable, host.context)) {
    CloseHost(host);
    return Fail("could not make a GLX rendering context current on the window");
  }

  SetSceneTickSource(MonotonicMs);
  SetGlContextQuery(GlxContextIsCurrent);
  // Mesa's drivers, software ones included, filter mipmaps well.
  SceneSetup(true, line.seed);
  SceneResize(host.width, host.height);
  // For benchmarks: one line a frame, the monotonic time of its swap in
  // microseconds and the animation steps taken so far.
  const char* frameLogPath = std::getenv("KEVALO3D_FRAME_LOG");
  std::FILE* frameLog = frameLogPath != nullptr ? std::fopen(frameLogPath, "w") : nullptr;
  FpsOverlay fps;
  if (line.showFps) StartFpsOverlay(fps, host.display, MonotonicMs(), CurrentScene().animationSteps);

  const std::int64_t period = line.delayUs;
  std::int64_t deadline = MonotonicUs();
  bool stop = false;
  while (!stop) {
    if (HandleEvents(host)) break;
    const std::int64_t now = MonotonicUs();
    if (now >= deadline) {
      SceneFrame();
      if (line.showFps) {
        DrawFpsOverlay(fps, MonotonicMs(), CurrentScene().animationSteps, host.width, host.height);
      }
      glXSwapBuffers(host.display, host.drawable);
      if (frameLog != nullptr) {
        std::fprintf(frameLog, "%lld %llu\n", static_cast<long long>(MonotonicUs()),
                     static_cast<unsigned long long>(CurrentScene().animationSteps));
      }
      // Absolute deadlines keep the rate; a frame that is late by a whole
      // period starts a new schedule instead of a burst of catch-up frames.
      deadline += period;
      if (deadline <= now) deadline = now + period;
      continue;
    }
    stop = WaitUntil(host, deadline);
  }

  if (frameLog != nullptr) std::fclose(frameLog);
  if (line.showFps) StopFpsOverlay(fps);
  SceneTeardown();
  CloseHost(host);
  return 0;
}
