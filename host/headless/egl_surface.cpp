#include "host/headless/egl_surface.h"

#include <sys/resource.h>

#include <string>

#include "host/linux/egl_context.h"

namespace {

// The tightest memory limit the process runs under, as the shell's ulimit
// names it ("ulimit -v 1048576"), or "" with none. Mesa's driver maps its
// code and its rasterizer threads' stacks and heaps in the address space, so
// a limit well above the picture's size still keeps it from starting, and
// EGL then fails as if no driver were installed.
std::string MemoryLimit() {
  const struct {
    int resource;
    const char* flag;
  } limits[] = {{RLIMIT_AS, "-v"}, {RLIMIT_DATA, "-d"}};
  std::string tightest;
  rlim_t smallest = RLIM_INFINITY;
  for (const auto& limit : limits) {
    rlimit value = {};
    if (getrlimit(limit.resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY &&
        value.rlim_cur < smallest) {
      smallest = value.rlim_cur;
      tightest = std::string("ulimit ") + limit.flag + " " + std::to_string(smallest / 1024);
    }
  }
  return tightest;
}

// The likely cause of a driver that failed to start (`started` false) or
// started but could not make a surface or context, to end the message: a
// memory limit when one is set, else for a driver that would not start, one
// that is not installed.
std::string DriverFailureCause(bool started) {
  const std::string limit = MemoryLimit();
  if (!limit.empty()) {
    return ": the memory limit (" + limit + ") is likely too small for the GL driver; raise it";
  }
  return started ? "" : " (is libgl1-mesa-dri installed?)";
}

}  // namespace

bool OpenHeadlessSurface(int width, int height, HeadlessSurface& out, std::string& error) {
  out = HeadlessSurface{};
  out.display = OpenSurfacelessDisplay();
  if (out.display == EGL_NO_DISPLAY) {
    error = "no EGL surfaceless display (install Mesa's EGL: apt-get install libegl-mesa0)";
    return false;
  }
  if (eglInitialize(out.display, nullptr, nullptr) != EGL_TRUE) {
    error = "EGL would not initialise the surfaceless display" + DriverFailureCause(false);
    out.display = EGL_NO_DISPLAY;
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
  out.width = width;
  out.height = height;
  return true;
}

void CloseHeadlessSurface(HeadlessSurface& surface) {
  CloseEglContext(surface.display, surface.surface, surface.context);
  surface = HeadlessSurface{};
}
