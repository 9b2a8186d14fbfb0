#include "host/wayland/wayland_window.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/linux/egl_context.h"
#include "host/linux/frame_loop.h"
#include "host/linux/host_messages.h"
#include "host/linux/process_limits.h"
#include "host/linux/thread_budget.h"
#include "host/wayland/wayland_display.h"
#include "host/wayland/wayland_input.h"
#include "host/wayland/wayland_size.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// The scale of the outputs the surface is on; before it is on any, that of
// the output it is asked onto, else of all of them: the picture stays sharp
// on the sharpest.
int WantedScale(WaylandHost& host) {
  int onSurface = 0;
  int anywhere = 1;
  for (const WaylandOutput& each : host.globals.outputs) {
    anywhere = std::max(anywhere, each.scale);
    if (each.entered) onSurface = std::max(onSurface, each.scale);
  }
  if (onSurface > 0) return onSurface;
  const WaylandOutput* target = FindOutputNamed(host.globals, host.targetOutput);
  return target != nullptr ? target->scale : anywhere;
}

void OnWmPing(void*, xdg_wm_base* wmBase, uint32_t serial) { xdg_wm_base_pong(wmBase, serial); }
const xdg_wm_base_listener wmBaseListener = {OnWmPing};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto& host = *static_cast<WaylandHost*>(data);
  // Each bound at the lowest version that has what we use, so that no event
  // of a later version arrives unlistened; the first of each only, so that a
  // compositor that announces one again and again costs nothing.
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && host.compositor == nullptr) {
    // Version 4 damages the surface in buffer pixels.
    host.compositorVersion = std::min(version, 4u);
    host.compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, host.compositorVersion));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && host.shm == nullptr) {
    host.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && host.wmBase == nullptr) {
    host.wmBase =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(host.wmBase, &wmBaseListener, &host);
  } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0 &&
             host.decorationManager == nullptr) {
    host.decorationManager = static_cast<zxdg_decoration_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && host.seat == nullptr) {
    host.seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    ListenToSeat(host);
  }
}

void OnSurfaceEnter(void* data, wl_surface*, wl_output* output) {
  auto& host = *static_cast<WaylandHost*>(data);
  if (WaylandOutput* each = FindOutput(host.globals, output)) each->entered = true;
}

void OnSurfaceLeave(void* data, wl_surface*, wl_output* output) {
  auto& host = *static_cast<WaylandHost*>(data);
  if (WaylandOutput* each = FindOutput(host.globals, output)) each->entered = false;
}

const wl_surface_listener surfaceListener = {OnSurfaceEnter, OnSurfaceLeave};

bool HasState(const wl_array* states, std::uint32_t wanted) {
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
    if (state[i] == wanted) return true;
  }
  return false;
}

void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height,
                         wl_array* states) {
  auto& host = *static_cast<WaylandHost*>(data);
  // 0 leaves the size to us.
  if (width > 0) host.pendingWidth = width;
  if (height > 0) host.pendingHeight = height;
  // A saver that the compositor takes the whole output from (for another
  // full-screen window, or at the user's word) has been dismissed: it ends
  // rather than carry on as an ordinary window. The configures before the
  // surface is shown carry no states yet.
  if (!host.fullscreen) return;
  if (HasState(states, XDG_TOPLEVEL_STATE_FULLSCREEN)) {
    host.hadFullscreen = true;
  } else if (host.hadFullscreen) {
    host.quit = true;
  }
}

void OnToplevelClose(void* data, xdg_toplevel*) { static_cast<WaylandHost*>(data)->quit = true; }

xdg_toplevel_listener MakeToplevelListener() {
  xdg_toplevel_listener listener = {};
  listener.configure = OnToplevelConfigure;
  listener.close = OnToplevelClose;
  return listener;
}
const xdg_toplevel_listener toplevelListener = MakeToplevelListener();

void OnXdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto& host = *static_cast<WaylandHost*>(data);
  xdg_surface_ack_configure(surface, serial);
  host.configured = true;
}

const xdg_surface_listener xdgSurfaceListener = {OnXdgSurfaceConfigure};

// The size a full-screen window will be, in pixels: the current mode of the
// output it is asked onto, else of the largest output.
void FullScreenPixels(WaylandHost& host, int& width, int& height) {
  width = kOwnWindowWidth;
  height = kOwnWindowHeight;
  if (const WaylandOutput* target = FindOutputNamed(host.globals, host.targetOutput);
      target != nullptr && target->width > 0 && target->height > 0) {
    width = target->width;
    height = target->height;
    return;
  }
  long long best = 0;
  for (const WaylandOutput& each : host.globals.outputs) {
    if (static_cast<long long>(each.width) * each.height > best) {
      best = static_cast<long long>(each.width) * each.height;
      width = each.width;
      height = each.height;
    }
  }
}

// A wait at start-up that did not end in the answer: 1, after the line
// that says why unless a stop signal cut it short.
int FailedWait(const WaylandHost& host, WaylandWait wait) {
  const std::string failure = WaitFailure(wait, host.compositorName);
  return failure.empty() ? 1 : Fail(failure);
}

static_assert(kWaylandFrameCopies == kMaxShmBuffers + 1, "the pbuffer and the shared buffers");

// The buffer drawn for a size and scale the compositor asked for: within
// the caps every host has, and within what the frames kept at once may take
// of the memory, whatever the compositor sends. Said once when capped.
ScaledSize FitToCaps(WaylandHost& host, int width, int height, int scale) {
  const std::int64_t most = MostSurfacePixelsHere(kWaylandFrameCopies);
  const ScaledSize fitted = FitSurface(width, height, scale, most);
  const std::string capped = SurfaceCapMessage(width, height, scale, fitted, most);
  if (!capped.empty() && !host.sizeCapSaid) {
    Fail(capped);
    host.sizeCapSaid = true;
  }
  return fitted;
}

}  // namespace

int CheckWaylandAddressSpace(const WaylandHost& host, bool driverStarted) {
  const std::string tight = AddressSpaceShortfall(BufferWidth(host), BufferHeight(host),
                                                  kWaylandFrameCopies, driverStarted);
  return tight.empty() ? 0 : Fail(tight);
}

int OpenEglWindowSurface(WaylandHost& host) {
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return Fail("EGL cannot draw on Wayland here");
  host.eglDisplay = getPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, host.display, nullptr);
  if (host.eglDisplay == EGL_NO_DISPLAY ||
      eglInitialize(host.eglDisplay, nullptr, nullptr) != EGL_TRUE) {
    host.eglDisplay = EGL_NO_DISPLAY;
    const std::string limit = LimitCause();
    return Fail("EGL would not initialise on the Wayland compositor" +
                (limit.empty() ? " (is libegl-mesa0 installed?)" : limit));
  }
  const EGLConfig config = ChoosePlainRgbConfig(host.eglDisplay, EGL_WINDOW_BIT);
  if (config == nullptr)
    return Fail("no EGL config with 8-bit RGB, no depth buffer and desktop OpenGL");
  host.context = CreateDesktopGlContext(host.eglDisplay, config);
  if (host.context == EGL_NO_CONTEXT) return Fail("EGL offers no desktop OpenGL");
  host.eglWindow = wl_egl_window_create(host.surface, BufferWidth(host), BufferHeight(host));
  host.eglSurface =
      host.eglWindow == nullptr
          ? EGL_NO_SURFACE
          : eglCreateWindowSurface(host.eglDisplay, config,
                                   reinterpret_cast<EGLNativeWindowType>(host.eglWindow), nullptr);
  if (host.context == EGL_NO_CONTEXT || host.eglSurface == EGL_NO_SURFACE ||
      eglMakeCurrent(host.eglDisplay, host.eglSurface, host.eglSurface, host.context) != EGL_TRUE) {
    return Fail("EGL could not make an OpenGL context current on the Wayland surface" +
                LimitCause());
  }
  // The host paces frames itself; a swap must never wait on a frame
  // callback that a hidden surface does not get.
  eglSwapInterval(host.eglDisplay, 0);
  return 0;
}

int BindGlobals(WaylandHost& host, std::uint32_t output) {
  host.globals.owner = &host;
  host.globals.wanted = output;
  host.globals.global = OnGlobal;
  ListenToRegistry(host.globals, host.display);
  // The globals, then what the bound ones announce (output modes, scales).
  WaylandWait wait = RoundtripCompositor(host.display, AnswerDeadline());
  if (wait == WaylandWait::Ready) wait = RoundtripCompositor(host.display, AnswerDeadline());
  if (wait != WaylandWait::Ready) return FailedWait(host, wait);
  if (host.compositor == nullptr || host.wmBase == nullptr) {
    return Fail("the Wayland compositor offers no xdg-shell toplevels");
  }
  return 0;
}

int OpenWindow(WaylandHost& host, const CommandLine& line) {
  host.fullscreen = line.fullscreen;
  host.targetOutput = line.waylandOutput;
  WaylandOutput* target = FindOutputNamed(host.globals, host.targetOutput);
  if (host.targetOutput != 0) {
    // Its scale must be known before the first buffer: the output's done
    // event says all of it is in.
    const std::int64_t deadlineUs = AnswerDeadline();
    while (target != nullptr && !target->done) {
      const WaylandWait wait = WaitForCompositor(host.display, deadlineUs);
      target = FindOutputNamed(host.globals, host.targetOutput);
      if (wait != WaylandWait::Ready && target != nullptr && !target->done) {
        return FailedWait(host, wait);
      }
    }
    // Unplugged since the saver saw it (the saver process knows), or given
    // by hand and never there.
    if (target == nullptr) {
      Fail("the Wayland compositor has no output " + std::to_string(host.targetOutput) +
           " (--wayland-output); it may have been unplugged");
      return kOutputGone;
    }
  }
  host.surface = wl_compositor_create_surface(host.compositor);
  wl_surface_add_listener(host.surface, &surfaceListener, &host);
  host.xdgSurface = xdg_wm_base_get_xdg_surface(host.wmBase, host.surface);
  xdg_surface_add_listener(host.xdgSurface, &xdgSurfaceListener, &host);
  host.toplevel = xdg_surface_get_toplevel(host.xdgSurface);
  xdg_toplevel_add_listener(host.toplevel, &toplevelListener, &host);
  xdg_toplevel_set_title(host.toplevel, "KEVALO 3D Screensaver");
  xdg_toplevel_set_app_id(host.toplevel, "kevalo3d");
  if (line.fullscreen) {
    xdg_toplevel_set_fullscreen(host.toplevel, target != nullptr ? target->output : nullptr);
  } else if (host.decorationManager != nullptr) {
    host.decoration =
        zxdg_decoration_manager_v1_get_toplevel_decoration(host.decorationManager, host.toplevel);
    zxdg_toplevel_decoration_v1_set_mode(host.decoration,
                                         ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  wl_surface_commit(host.surface);
  const std::int64_t deadlineUs = AnswerDeadline();
  while (!host.configured) {
    const WaylandWait wait = WaitForCompositor(host.display, deadlineUs);
    if (wait != WaylandWait::Ready && !host.configured) return FailedWait(host, wait);
  }
  int fullWidth = kOwnWindowWidth;
  int fullHeight = kOwnWindowHeight;
  FullScreenPixels(host, fullWidth, fullHeight);
  // A Wayland client cannot place its window: -geometry only sizes it.
  const bool sized = line.geometry.width > 0;
  const int scale = WantedScale(host);
  const int width = host.pendingWidth > 0 ? host.pendingWidth
                    : line.fullscreen     ? fullWidth / scale
                    : sized               ? line.geometry.width
                                          : kOwnWindowWidth;
  const int height = host.pendingHeight > 0 ? host.pendingHeight
                     : line.fullscreen      ? fullHeight / scale
                     : sized                ? line.geometry.height
                                            : kOwnWindowHeight;
  const ScaledSize fitted = FitToCaps(host, width, height, scale);
  host.width = fitted.width;
  host.height = fitted.height;
  host.scale = fitted.scale;
  wl_surface_set_buffer_scale(host.surface, host.scale);
  // Before EGL loads the driver, which reads it then. The count matters
  // only to the software rasterizer, which clears boxes wherever the
  // compositor takes shared memory.
  ChooseRasterizerThreads(BufferWidth(host), BufferHeight(host),
                          !WholeFramesAsked() && host.shm != nullptr);
  if (CheckWaylandAddressSpace(host, false) != 0) return 1;
  QuietDriverLoaderUnderLimits();
  return 0;
}

bool ApplyPendingSize(WaylandHost& host) {
  const ScaledSize fitted =
      FitToCaps(host, host.pendingWidth > 0 ? host.pendingWidth : host.width,
                host.pendingHeight > 0 ? host.pendingHeight : host.height, WantedScale(host));
  if (fitted.scale == host.scale && fitted.width == host.width && fitted.height == host.height)
    return false;
  host.scale = fitted.scale;
  host.width = fitted.width;
  host.height = fitted.height;
  wl_surface_set_buffer_scale(host.surface, host.scale);
  // A pbuffer and shared buffers are the host's to resize (wayland_present).
  if (!host.drawsInPbuffer) {
    wl_egl_window_resize(host.eglWindow, BufferWidth(host), BufferHeight(host), 0, 0);
  }
  return true;
}

void CloseWindow(WaylandHost& host) {
  CloseEglContext(host.eglDisplay, host.eglSurface, host.context);
  if (host.eglWindow != nullptr) wl_egl_window_destroy(host.eglWindow);
  if (host.decoration != nullptr) zxdg_toplevel_decoration_v1_destroy(host.decoration);
  if (host.toplevel != nullptr) xdg_toplevel_destroy(host.toplevel);
  if (host.xdgSurface != nullptr) xdg_surface_destroy(host.xdgSurface);
  if (host.surface != nullptr) wl_surface_destroy(host.surface);
  StopListeningToSeat(host);
  StopListeningToRegistry(host.globals);
  wl_display_flush(host.display);
}
