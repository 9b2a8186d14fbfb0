// The Wayland host's window: the compositor's globals, an xdg-shell toplevel
// (decorated by the compositor where it offers to), its outputs' scale, and
// the EGL surface on it.
#pragma once

#include "host/linux/command_line.h"

#include <EGL/egl.h>
#include <wayland-client.h>
#include <wayland-egl.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/linux/input_rules.h"
#include "host/wayland/wayland_registry.h"
#include "scene/drawn_boxes.h"

struct xdg_wm_base;
struct xdg_surface;
struct xdg_toplevel;
struct zxdg_decoration_manager_v1;
struct zxdg_toplevel_decoration_v1;

// One of our own shared-memory buffers for the compositor, where frames
// are drawn into a pbuffer (wayland_present).
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  unsigned char* pixels = nullptr;  // rows from the top, 4 bytes a pixel
  std::size_t bytes = 0;
  bool busy = false;     // attached and not yet released by the compositor
  bool allStale = true;  // holds no frame worth keeping
  // Else where it differs from the frame shown last: the boxes of every
  // present since it was shown, as many as they are (a list that grew its
  // last box to hold them all would copy most of the frame).
  std::vector<WindowBox> stale;
};
constexpr int kMaxShmBuffers = 4;

struct WaylandHost {
  wl_display* display = nullptr;
  std::string compositorName;  // as the connection names it, for messages
  WaylandRegistry globals;     // the outputs among them
  wl_compositor* compositor = nullptr;
  std::uint32_t compositorVersion = 0;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  zxdg_decoration_manager_v1* decorationManager = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;

  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  wl_egl_window* eglWindow = nullptr;
  EGLDisplay eglDisplay = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface eglSurface = EGL_NO_SURFACE;
  EGLConfig eglConfig = nullptr;
  // The frame is drawn into a pbuffer and handed over in shmBuffers
  // (wayland_present), rather than through an EGL window surface.
  bool drawsInPbuffer = false;
  std::array<ShmBuffer, kMaxShmBuffers> shmBuffers;
  int lastShown = -1;  // the shmBuffers entry presented last

  bool fullscreen = false;
  // The output a full-screen surface is asked onto (its registry name), or
  // 0 for the compositor's choice.
  std::uint32_t targetOutput = 0;
  bool hadFullscreen = false;  // a configure gave the surface the whole output
  int width = 0;               // logical size, as configured within the caps
  int height = 0;
  int pendingWidth = 0;
  int pendingHeight = 0;
  int scale = 1;  // the buffer holds width * scale by height * scale pixels
  // A size or scale asked for was beyond the caps (wayland_size), and the
  // line saying so is out.
  bool sizeCapSaid = false;
  bool configured = false;
  bool resized = false;  // the buffer size changed since the scene last heard

  xkb_context* xkbContext = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* xkbState = nullptr;
  PointerRest pointerRest;
  bool quit = false;
  int failure = 0;           // an exit status, the failure already printed
  int unansweredFrames = 0;  // presented, their frame callbacks not yet come
};

// The buffer's size in pixels.
inline int BufferWidth(const WaylandHost& host) { return host.width * host.scale; }
inline int BufferHeight(const WaylandHost& host) { return host.height * host.scale; }

// Binds the globals (the first of each kind) and learns the outputs, `output`
// among them however many there are (0: none in particular). Returns 0, or 1
// after printing what the compositor lacks or that it did not answer (1 with
// nothing said when a stop signal came).
int BindGlobals(WaylandHost& host, std::uint32_t output);

// The toplevel and its first configure, which sizes the buffer. Returns 0,
// or 1 after printing why not, or kOutputGone after a line saying so when
// the output asked for is not there (any more).
constexpr int kOutputGone = 3;
int OpenWindow(WaylandHost& host, const CommandLine& line);

// EGL's window surface on the toplevel, with a current context, where the
// frame is not drawn into a pbuffer (wayland_present). 0, or 1 after
// printing why not.
int OpenEglWindowSurface(WaylandHost& host);

// Under an address-space limit, 0 when what the driver and the frames may
// need fits, else 1 after the line saying so: once before the driver
// starts (the end of OpenWindow), and again once it is in, with what it
// mapped.
int CheckWaylandAddressSpace(const WaylandHost& host, bool driverStarted);

// Applies a configure or scale change to the buffer (and EGL's window
// surface); true when its size changed, for SceneResize.
bool ApplyPendingSize(WaylandHost& host);

// Takes down what OpenWindow and OpenEglWindowSurface made, after the
// shared buffers are gone.
void CloseWindow(WaylandHost& host);
