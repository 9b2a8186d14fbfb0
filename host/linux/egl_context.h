// The EGL side of the context that the headless and Wayland hosts share:
// the config every frame is drawn in and a desktop OpenGL context with the
// fixed-function pipeline.
#pragma once

#include <EGL/egl.h>

// Whether `name` is a whole word of the space-separated extension list
// that EGL, GLX or GL gives (a null list has none).
bool ExtensionListed(const char* list, const char* name);

// Mesa's surfaceless platform, which needs no display server, or
// EGL_NO_DISPLAY where it is missing. Not yet initialised.
EGLDisplay OpenSurfacelessDisplay();

// An EGL config of 8-bit RGB for desktop OpenGL with no depth or stencil
// buffer: the frame is a pure additive sum, the same on every host. With
// `alphaSize`, only one with an alpha channel of that many bits. nullptr
// when the display has none.
constexpr EGLint kAnyAlpha = -1;
EGLConfig ChoosePlainRgbConfig(EGLDisplay display, EGLint surfaceType,
                               EGLint alphaSize = kAnyAlpha);

// A compatibility context on `config`, or EGL_NO_CONTEXT when EGL offers no
// desktop OpenGL.
EGLContext CreateDesktopGlContext(EGLDisplay display, EGLConfig config);

// Releases the context and the surface (either may be missing) and ends
// the display's EGL, whatever else holds it.
void CloseEglContext(EGLDisplay display, EGLSurface surface, EGLContext context);

// Whether any EGL context is current on this thread.
bool EglContextIsCurrent();
