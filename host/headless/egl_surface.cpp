#include "host/headless/egl_surface.h"

#include <string>

#include "host/linux/egl_context.h"

bool OpenHeadlessSurface(int width, int height, HeadlessSurface& out, std::string& error) {
  out = HeadlessSurface{};
  out.display = OpenSurfacelessDisplay();
  if (out.display == EGL_NO_DISPLAY) {
    error = "no EGL surfaceless display (install Mesa's EGL: apt-get install libegl-mesa0)";
    return false;
  }
  if (eglInitialize(out.display, nullptr, nullptr) != EGL_TRUE) {
    error = "EGL would not initialise the surfaceless display (is libgl1-mesa-dri installed?)";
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
    error =
        "EGL could not make a " + std::to_string(width) + "x" + std::to_string(height) + " pbuffer";
    CloseHeadlessSurface(out);
    return false;
  }
  out.context = CreateDesktopGlContext(out.display, config);
  if (out.context == EGL_NO_CONTEXT ||
      eglMakeCurrent(out.display, out.surface, out.surface, out.context) != EGL_TRUE) {
    error = "EGL could not make an OpenGL context current";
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
