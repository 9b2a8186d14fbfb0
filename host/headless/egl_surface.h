// An OpenGL compatibility context on an EGL pbuffer, with no display: Mesa's
// surfaceless platform. Serves the headless renderer and the GL tests.
#pragma once

#include <EGL/egl.h>

#include <string>

#include "host/linux/egl_context.h"

struct HeadlessSurface {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  int width = 0;
  int height = 0;
};

// Makes the context current on a pbuffer of 8-bit RGB with no depth buffer.
// On failure returns false with `error` naming what is missing.
bool OpenHeadlessSurface(int width, int height, HeadlessSurface& out, std::string& error);

// Releases the context, the pbuffer and the display connection.
void CloseHeadlessSurface(HeadlessSurface& surface);
