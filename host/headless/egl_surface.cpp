#include "host/headless/egl_surface.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/linux/egl_context.h"
#include "host/linux/process_limits.h"
#include "host/linux/thread_budget.h"
#include "render/gl_headers.h"

namespace {

// The likely cause of a driver that failed to start (`started` false) or
// started but could not make a surface or context, to end the message: a
// limit the process has reached (Mesa's driver maps its code and its
// threads' stacks in the address space, so a memory limit well above the
// picture's size still keeps it from starting), else for a driver that
// would not start, one that is not installed.
std::string DriverFailureCause(bool started) {
  const std::string limit = LimitCause();
  if (!limit.empty()) return limit;
  return started ? "" : " (is libgl1-mesa-dri installed?)";
}

// Why the driver's threads cannot start, or "". Mesa's software rasterizer
// starts a thread that writes its shader cache, then one per count it was
// given; short of those it waits for ever on the ones that never started.
// With one or none it draws on the calling thread.
std::string ThreadShortfall() {
  const int threads = DriverRasterizerThreads();
  if (threads < 2 || CanStartThreads(threads + 1)) return "";
  rlimit processes = {};
  const std::string limit =
      getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY
          ? "the process limit (ulimit -u " + std::to_string(processes.rlim_cur) + ") leaves"
          : "the system leaves";
  return "cannot start the GL driver's " + std::to_string(threads) +
         " rasterizer threads: " + limit + " too few threads; raise it, or set LP_NUM_THREADS=0";
}

// Under an address-space limit every thread that allocates would reserve a
// heap of its own (docs/performance.md has the measure), and the driver's
// threads, started before the surface is allocated, took the room the
// surface needs: the driver then crashed, or drew black frames and said
// nothing. One heap for all leaves the room to the surface.
void ShareOneHeapUnderAddressLimit() {
  rlimit space = {};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
}

// Whether the surface took a clear: a driver that could not allocate it
// takes the surface all the same and draws nowhere, so that every frame
// would come out black. Its far corner, the last byte of the allocation,
// is cleared and read back.
bool SurfaceHoldsPixels(int width, int height) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(width - 1, height - 1, 1, 1);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char pixel[4] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(width - 1, height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glScissor(0, 0, width, height);
  // The state as a new context has it; the driver's failures are not the
  // scene's to find.
  while (glGetError() != GL_NO_ERROR) {
  }
  return pixel[0] == 255;
}

}  // namespace

bool OpenHeadlessSurface(int width, int height, HeadlessSurface& out, std::string& error) {
  out = HeadlessSurface{};
  error = ThreadShortfall();
  if (!error.empty()) return false;
  ShareOneHeapUnderAddressLimit();
  // Once before the driver starts, whose start aborts the process where it
  // runs out, and again once it is in (error below), with what it mapped.
  error = AddressSpaceShortfall(width, height, 1, false);
  if (!error.empty()) return false;
  QuietDriverLoaderUnderLimits();
  out.display = OpenSurfacelessDisplay();
  if (out.display == EGL_NO_DISPLAY) {
    error = FileDescriptorsExhausted()
                ? "no EGL surfaceless display" + LimitCause()
                : "no EGL surfaceless display (install Mesa's EGL: apt-get install libegl-mesa0)";
    return false;
  }
  if (eglInitialize(out.display, nullptr, nullptr) != EGL_TRUE) {
    // A driver that could not be mapped under the limit: how much it needs.
    const std::string shortfall =
        FileDescriptorsExhausted() ? "" : AddressSpaceShortfall(width, height, 1, false);
    error = "EGL would not initialise the surfaceless display" +
            (shortfall.empty() ? DriverFailureCause(false) : ": " + shortfall);
    out.display = EGL_NO_DISPLAY;
    return false;
  }
  error = AddressSpaceShortfall(width, height, 1, true);
  if (!error.empty()) {
    CloseHeadlessSurface(out);
    return false;
  }
  const EGLConfig config = ChoosePlainRgbConfig(out.display, EGL_PBUFFER_BIT);
  if (config == nullptr) {
    error = "no EGL config with 8-bit RGB, no depth buffer and desktop OpenGL";
    CloseHeadlessSurface(out);
    return false;
  }
  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  out.surface = eglCreatePbufferSurface(out.display, config, surfaceAttributes);
  if (out.surface == EGL_NO_SURFACE) {
    error = "EGL could not make a " + std::to_string(width) + "x" + std::to_string(height) +
            " pbuffer" + DriverFailureCause(true);
    CloseHeadlessSurface(out);
    return false;
  }
  out.context = CreateDesktopGlContext(out.display, config);
  if (out.context == EGL_NO_CONTEXT ||
      eglMakeCurrent(out.display, out.surface, out.surface, out.context) != EGL_TRUE) {
    error = "EGL could not make an OpenGL context current" + DriverFailureCause(true);
    CloseHeadlessSurface(out);
    return false;
  }
  if (!SurfaceHoldsPixels(width, height)) {
    error = "the GL driver could not allocate a " + std::to_string(width) + "x" +
            std::to_string(height) + " surface" + DriverFailureCause(true);
    CloseHeadlessSurface(out);
    return false;
  }
  out.width = width;
  out.height = height;
  return true;
}

void CloseHeadlessSurface(HeadlessSurface& surface) {
  CloseEglContext(surface.display, surface.surface, surface.context);
  surface = HeadlessSurface{};
}
