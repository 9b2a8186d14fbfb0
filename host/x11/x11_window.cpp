#include "host/x11/x11_window.h"

#include <GL/glxext.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/linux/egl_context.h"
#include "host/linux/host_messages.h"
#include "host/linux/process_limits.h"
#include "host/linux/surface_size.h"

namespace {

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

int GlConfig(Display* display, XVisualInfo* visual, int attribute) {
  int value = 0;
  return glXGetConfig(display, visual, attribute, &value) == 0 ? value : -1;
}

bool DoesDoubleBufferedRgbGl(Display* display, XVisualInfo* visual) {
  return GlConfig(display, visual, GLX_USE_GL) > 0 && GlConfig(display, visual, GLX_RGBA) > 0 &&
         GlConfig(display, visual, GLX_DOUBLEBUFFER) > 0;
}

// The screen's framebuffer configurations as GLX_OML_swap_method sees
// them; none without the extension, so that no swap is taken to copy.
struct SwapMethods {
  GLXFBConfig* configs = nullptr;
  int count = 0;
};

SwapMethods ReadSwapMethods(Display* display, int screen) {
  SwapMethods methods;
  if (HasGlxExtension(display, screen, "GLX_OML_swap_method")) {
    methods.configs = glXGetFBConfigs(display, screen, &methods.count);
  }
  return methods;
}

void FreeSwapMethods(SwapMethods& methods) {
  if (methods.configs != nullptr) XFree(methods.configs);
  methods = SwapMethods{};
}

// Whether a swap on this visual copies the back buffer out and leaves it as
// it was.
bool SwapsByCopy(Display* display, const SwapMethods& methods, VisualID visual) {
  for (int i = 0; i < methods.count; ++i) {
    int id = 0;
    if (glXGetFBConfigAttrib(display, methods.configs[i], GLX_VISUAL_ID, &id) != Success ||
        static_cast<VisualID>(id) != visual) {
      continue;
    }
    int method = 0;
    return glXGetFBConfigAttrib(display, methods.configs[i], GLX_SWAP_METHOD_OML, &method) ==
               Success &&
           method == GLX_SWAP_COPY_OML;
  }
  return false;
}

// Double-buffered 8-bit RGB with no depth, stencil or accumulation buffer:
// the frame is a pure additive sum, so a depth buffer would only hide layers
// and cost a clear. Prefers the screen's 24-bit TrueColor over a 32-bit one,
// then a visual whose swap keeps the back buffer (the next frame need only
// clear where the two draw), and then one without alpha. The blend's
// destination alpha stays 1 either way, so the picture is the same; without
// an alpha channel the driver knows that it is 1 and skips reading it for
// every fragment.
XVisualInfo* ChooseGlVisual(Display* display, int screen, bool& swapCopies) {
  XVisualInfo pattern = {};
  pattern.screen = screen;
  int count = 0;
  XVisualInfo* all = XGetVisualInfo(display, VisualScreenMask, &pattern, &count);
  SwapMethods methods = ReadSwapMethods(display, screen);
  int best = -1;
  int bestScore = -1;
  swapCopies = false;
  for (int i = 0; i < count; ++i) {
    XVisualInfo* visual = &all[i];
    if (!DoesDoubleBufferedRgbGl(display, visual) || visual->c_class != TrueColor ||
        GlConfig(display, visual, GLX_RED_SIZE) != 8 ||
        GlConfig(display, visual, GLX_GREEN_SIZE) != 8 ||
        GlConfig(display, visual, GLX_BLUE_SIZE) != 8) {
      continue;
    }
    int score = 0;
    if (GlConfig(display, visual, GLX_DEPTH_SIZE) == 0) score += 32;
    if (GlConfig(display, visual, GLX_STENCIL_SIZE) == 0) score += 16;
    if (GlConfig(display, visual, GLX_ACCUM_RED_SIZE) == 0) score += 8;
    if (visual->depth == 24) score += 4;
    const bool copies = SwapsByCopy(display, methods, visual->visualid);
    if (copies) score += 2;
    if (GlConfig(display, visual, GLX_ALPHA_SIZE) == 0) score += 1;
    if (score > bestScore) {
      best = i;
      bestScore = score;
      swapCopies = copies;
    }
  }
  FreeSwapMethods(methods);
  XVisualInfo* chosen = nullptr;
  if (best >= 0) {
    pattern.visualid = all[best].visualid;
    chosen = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &pattern, &count);
  }
  if (all != nullptr) XFree(all);
  return chosen;
}

XVisualInfo* VisualOfWindow(Display* display, Window window) {
  XWindowAttributes attributes = {};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return nullptr;
  XVisualInfo pattern = {};
  pattern.visualid = XVisualIDFromVisual(attributes.visual);
  int count = 0;
  return XGetVisualInfo(display, VisualIDMask, &pattern, &count);
}

struct WindowSize {
  int width = 0;
  int height = 0;
};

// A window of our own covers the screen when asked to.
WindowSize OwnWindowSize(const X11Host& host, const CommandLine& line) {
  if (!line.fullscreen && line.geometry.width > 0) {
    return {line.geometry.width, line.geometry.height};
  }
  if (!line.fullscreen) return {kOwnWindowWidth, kOwnWindowHeight};
  return {DisplayWidth(host.display, host.screen), DisplayHeight(host.display, host.screen)};
}

// One colormap serves all our windows: they share the visual.
Window CreateGlWindow(X11Host& host, Window parent, XVisualInfo* visual, long events, int width,
                      int height) {
  if (host.colormap == 0) {
    host.colormap = XCreateColormap(host.display, parent, visual->visual, AllocNone);
  }
  XSetWindowAttributes attributes = {};
  attributes.colormap = host.colormap;
  attributes.background_pixel = BlackPixel(host.display, host.screen);
  attributes.border_pixel = 0;
  attributes.event_mask = events;
  return XCreateWindow(host.display, parent, 0, 0, static_cast<unsigned>(width),
                       static_cast<unsigned>(height), 0, visual->depth, InputOutput, visual->visual,
                       CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
}

// The blank cursor and its bitmap are made by core requests on the
// display's own connection: Xlib's calls for either first load the cursor
// theme library and its rendering extension, memory that a blank cursor
// never uses.
void HideCursor(X11Host& host) {
  xcb_connection_t* connection = XGetXCBConnection(host.display);
  const xcb_pixmap_t bitmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, 1, bitmap, static_cast<xcb_drawable_t>(host.target), 1, 1);
  // A new pixmap's contents are undefined: its one pixel is cleared, so the
  // cursor's mask shows nothing.
  const xcb_gcontext_t context = xcb_generate_id(connection);
  const std::uint32_t foreground = 0;
  xcb_create_gc(connection, context, bitmap, XCB_GC_FOREGROUND, &foreground);
  const xcb_rectangle_t pixel = {0, 0, 1, 1};
  xcb_poly_fill_rectangle(connection, bitmap, context, 1, &pixel);
  xcb_free_gc(connection, context);
  const xcb_cursor_t cursor = xcb_generate_id(connection);
  xcb_create_cursor(connection, cursor, bitmap, bitmap, 0, 0, 0, 0, 0, 0, 0, 0);
  xcb_free_pixmap(connection, bitmap);
  XDefineCursor(host.display, host.target, cursor);
  XFreeCursor(host.display, cursor);
}

// Where -geometry asks a window of our own to be, said to the window
// manager as the user's own choice, as X toolkits do.
void PlaceOwnWindow(X11Host& host, const WindowGeometry& geometry, const WindowSize& size) {
  XSizeHints hints = {};
  hints.flags = geometry.width > 0 ? USSize : 0;
  hints.width = size.width;
  hints.height = size.height;
  if (geometry.placed) {
    hints.flags |= USPosition | PWinGravity;
    hints.x = geometry.fromRight ? DisplayWidth(host.display, host.screen) - size.width - geometry.x
                                 : geometry.x;
    hints.y = geometry.fromBottom
                  ? DisplayHeight(host.display, host.screen) - size.height - geometry.y
                  : geometry.y;
    hints.win_gravity = geometry.fromRight
                            ? (geometry.fromBottom ? SouthEastGravity : NorthEastGravity)
                            : (geometry.fromBottom ? SouthWestGravity : NorthWestGravity);
    XMoveWindow(host.display, host.target, hints.x, hints.y);
  }
  if (hints.flags != 0) XSetWMNormalHints(host.display, host.target, &hints);
}

// A window of our own, titled, closable, and covering the screen when asked.
// GL draws in a child of it, so that however large it is made the drawable
// stays within the driver's cap. The child selects only its exposures: keys,
// clicks and motion over it go on to the window.
void OpenOwnWindow(X11Host& host, const CommandLine& line, XVisualInfo* visual) {
  long events = StructureNotifyMask | KeyPressMask;
  if (line.fullscreen) events |= ButtonPressMask | PointerMotionMask;
  const WindowSize size = OwnWindowSize(host, line);
  host.target = CreateGlWindow(host, RootWindow(host.display, host.screen), visual, events,
                               size.width, size.height);
  host.drawable = CreateGlWindow(host, host.target, visual, ExposureMask, host.width, host.height);
  host.ownDrawable = true;
  XMapWindow(host.display, host.drawable);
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
  if (!line.fullscreen) PlaceOwnWindow(host, line.geometry, size);
  if (line.fullscreen) {
    Atom fullscreen = XInternAtom(host.display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(host.display, host.target, XInternAtom(host.display, "_NET_WM_STATE", False),
                    XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&fullscreen), 1);
    HideCursor(host);
  }
  host.quitKeys = true;
  host.quitOnInput = line.fullscreen;
  XMapRaised(host.display, host.target);
}

int AdoptTarget(X11Host& host, Window window, const std::string& whose) {
  XWindowAttributes attributes = {};
  if (XGetWindowAttributes(host.display, window, &attributes) == 0) {
    return Fail(whose + " " + WindowText(window) + " is not a window on this display");
  }
  host.target = window;
  host.width = CappedSide(attributes.width);
  host.height = CappedSide(attributes.height);
  // Only size changes and destruction: input belongs to whoever runs us.
  XSelectInput(host.display, window, StructureNotifyMask);
  return 0;
}

}  // namespace

bool HasGlxExtension(Display* display, int screen, const std::string& name) {
  return ExtensionListed(glXQueryExtensionsString(display, screen), name.c_str());
}

std::string WindowText(Window window) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", window);
  return text;
}

int FindTarget(X11Host& host, const CommandLine& line) {
  if (line.mode == RunMode::Window) {
    host.ownTarget = true;
    const WindowSize size = OwnWindowSize(host, line);
    host.width = CappedSide(size.width);
    host.height = CappedSide(size.height);
    return 0;
  }
  if (line.mode == RunMode::WindowId) return AdoptTarget(host, line.windowId, "--window-id");
  const char* given = std::getenv("XSCREENSAVER_WINDOW");
  if (given != nullptr && *given != '\0') {
    std::uint32_t id = 0;
    if (!ParseWindowId(given, id)) {
      return Fail(std::string("XSCREENSAVER_WINDOW holds '") + given + "', not a window id");
    }
    return AdoptTarget(host, id, "XSCREENSAVER_WINDOW");
  }
  const int status = AdoptTarget(host, VirtualRoot(host.display, host.screen), "the root window");
  // The root itself, unless its GL cannot double-buffer: see MakeDrawable.
  host.drawable = host.target;
  return status;
}

XVisualInfo* MakeDrawable(X11Host& host, const CommandLine& line) {
  if (host.drawable != 0) {
    // A bare root: a child of it would be a top-level window over the
    // desktop, so draw on the root with its own buffers where it can.
    XVisualInfo* visual = VisualOfWindow(host.display, host.drawable);
    if (visual != nullptr && DoesDoubleBufferedRgbGl(host.display, visual)) return visual;
    if (visual != nullptr) XFree(visual);
    host.drawable = 0;
  }
  XVisualInfo* visual = ChooseGlVisual(host.display, host.screen, host.swapCopies);
  if (visual == nullptr) {
    // A driver that could not load offers no visual either.
    const std::string limit = LimitCause();
    Fail("the X display offers no double-buffered 8-bit RGB GLX visual" +
         (limit.empty() ? " (is Mesa's libgl1-mesa-dri installed?)" : limit));
    return nullptr;
  }
  if (host.ownTarget) {
    OpenOwnWindow(host, line, visual);
    return visual;
  }
  // Someone else's window decides its own buffers: draw in a child of ours
  // with our visual, covering it; input still reaches the window's owner.
  host.drawable = CreateGlWindow(host, host.target, visual, ExposureMask, host.width, host.height);
  host.ownDrawable = true;
  XMapWindow(host.display, host.drawable);
  return visual;
}

bool ResizeDrawable(X11Host& host, int width, int height) {
  width = CappedSide(width);
  height = CappedSide(height);
  if (width == host.width && height == host.height) return false;
  host.width = width;
  host.height = height;
  if (host.ownDrawable) {
    XResizeWindow(host.display, host.drawable, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
  }
  return true;
}

void CloseWindows(X11Host& host, bool targetGone) {
  // The child first: destroying our own window takes it too.
  if (host.ownDrawable && host.drawable != 0 && !targetGone) {
    XDestroyWindow(host.display, host.drawable);
  }
  if (host.ownTarget && host.target != 0 && !targetGone) XDestroyWindow(host.display, host.target);
  if (host.colormap != 0) XFreeColormap(host.display, host.colormap);
}
