/*
 * Finds a display, a framebuffer config and a context for desktop OpenGL through EGL, and takes
 * them down again. A display from OpenSurfacelessDisplay must be initialised by the caller before
 * ChoosePlainRgbConfig can search it, and the config found there goes on to
 * CreateDesktopGlContext. Making the context current is left to the caller; CloseEglContext ends
 * the sequence.
 */
#include "host/linux/egl_context.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>
#include <vector>

bool ExtensionListed(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
    // A hit needs a space or a list end on both sides: for "EGL_KHR_image" in "EGL_KHR_image_base
    // EGL_KHR_image", the first hit fails on the '_' after it and the second passes.
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  }
  return false;
}

EGLDisplay OpenSurfacelessDisplay() {
  // Without a display EGL reports its client extensions, or null if it cannot, which counts as not
  // listed.
  if (!ExtensionListed(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                       "EGL_MESA_platform_surfaceless")) {
    return EGL_NO_DISPLAY;
  }
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
  return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

EGLConfig ChoosePlainRgbConfig(EGLDisplay display, EGLint surfaceType, EGLint alphaSize) {
  // Sizes of 0 are minimums to EGL, so the configs it returns may still
  // carry depth or stencil: pick one that has neither. The attributes are
  // laid out in pairs:
  // clang-format off
  const EGLint wanted[] = {EGL_SURFACE_TYPE, surfaceType, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                           EGL_ALPHA_SIZE, std::max<EGLint>(alphaSize, 0), EGL_NONE};
  // clang-format on
  EGLint count = 0;
  if (eglChooseConfig(display, wanted, nullptr, 0, &count) != EGL_TRUE || count < 1) return nullptr;
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  eglChooseConfig(display, wanted, configs.data(), count, &count);
  for (EGLConfig config : configs) {
    // Depth and stencil start at -1 so that a failed query rejects the config instead of passing
    // for 0.
    EGLint red = 0, green = 0, blue = 0, alpha = 0, depth = -1, stencil = -1;
    eglGetConfigAttrib(display, config, EGL_RED_SIZE, &red);
    eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &green);
    eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &blue);
    eglGetConfigAttrib(display, config, EGL_ALPHA_SIZE, &alpha);
    eglGetConfigAttrib(display, config, EGL_DEPTH_SIZE, &depth);
    eglGetConfigAttrib(display, config, EGL_STENCIL_SIZE, &stencil);
    // Alpha is compared exactly because the requested size is also a minimum: asking for 0 can
    // return configs with 8.
    if (red == 8 && green == 8 && blue == 8 && depth == 0 && stencil == 0 &&
        (alphaSize == kAnyAlpha || alpha == alphaSize)) {
      return config;
    }
  }
  return nullptr;
}

EGLContext CreateDesktopGlContext(EGLDisplay display, EGLConfig config) {
  // eglCreateContext follows the API bound to this thread, which is initially OpenGL ES.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return EGL_NO_CONTEXT;
  // No version attributes: a desktop context that keeps the fixed-function
  // pipeline (a compatibility profile).
  return eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
}

void CloseEglContext(EGLDisplay display, EGLSurface surface, EGLContext context) {
  if (display == EGL_NO_DISPLAY) return;
  // Destroying a context or surface that is still current is deferred, so both are released first.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  eglTerminate(display);
}

bool EglContextIsCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }
