// An OpenGL compatibility context on an EGL pbuffer, with no display: Mesa's
// surfaceless platform. Serves the headless renderer and the GL tests.
#pragma once

#include <EGL/egl.h>

#include <string>

struct HeadlessSurface {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  int width = 0;
  int height = 0;
};

// An EGL config of 8-bit RGB for desktop OpenGL with no depth or stencil
// buffer: the frame is a pure additive sum, the same on every host. nullptr
// when the display has none.
EGLConfig ChoosePlainRgbConfig(EGLDisplay display, EGLint surfaceType);

// Makes the context current on a pbuffer of 8-bit RGB with no depth buffer.
// On failure returns false with `error` naming what is missing.
bool OpenHeadlessSurface(int width, int height, HeadlessSurface& out, std::string& error);

// Releases the context, the pbuffer and the display connection.
void CloseHeadlessSurface(HeadlessSurface& surface);

// Whether any EGL context is current on this thread.
bool EglContextIsCurrent();
