#include "host/headless/egl_surface.h"

#include <EGL/eglext.h>
#include <sys/resource.h>

#include <cstring>
#include <vector>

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

EGLDisplay OpenSurfacelessDisplay() {
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (extensions == nullptr || std::strstr(extensions, "EGL_MESA_platform_surfaceless") == nullptr) {
    return EGL_NO_DISPLAY;
  }
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
  return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

EGLConfig ChoosePlainRgbConfig(EGLDisplay display, EGLint surfaceType) {
  // Sizes of 0 are minimums to EGL, so the configs it returns may still
  // carry depth or stencil: pick one that has neither.
  const EGLint wanted[] = {EGL_SURFACE_TYPE, surfaceType, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLint count = 0;
  if (eglChooseConfig(display, wanted, nullptr, 0, &count) != EGL_TRUE || count < 1) return nullptr;
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  eglChooseConfig(display, wanted, configs.data(), count, &count);
  for (EGLConfig config : configs) {
    EGLint red = 0, green = 0, blue = 0, depth = -1, stencil = -1;
    eglGetConfigAttrib(display, config, EGL_RED_SIZE, &red);
    eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &green);
    eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &blue);
    eglGetConfigAttrib(display, config, EGL_DEPTH_SIZE, &depth);
    eglGetConfigAttrib(display, config, EGL_STENCIL_SIZE, &stencil);
    if (red == 8 && green == 8 && blue == 8 && depth == 0 && stencil == 0) return config;
  }
  return nullptr;
}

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
  // No version attributes: a desktop context that keeps the fixed-function
  // pipeline (a compatibility profile).
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    error = "EGL offers no desktop OpenGL";
    CloseHeadlessSurface(out);
    return false;
  }
  out.context = eglCreateContext(out.display, config, EGL_NO_CONTEXT, nullptr);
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
  if (surface.display != EGL_NO_DISPLAY) {
    eglMakeCurrent(surface.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface.context != EGL_NO_CONTEXT) eglDestroyContext(surface.display, surface.context);
    if (surface.surface != EGL_NO_SURFACE) eglDestroySurface(surface.display, surface.surface);
    eglTerminate(surface.display);
  }
  surface = HeadlessSurface{};
}

bool EglContextIsCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }
