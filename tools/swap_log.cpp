// Preloaded by tools/bench_measure.py into a program that keeps no frame log
// of its own (the floor, a peer hack): as each glXSwapBuffers or
// eglSwapBuffers returns, appends "PID MICROSECONDS" (the monotonic clock) to
// the file $KEVALO_SWAP_LOG names. Each line is one write(2) to a descriptor
// opened for appending, so the lines of every process that swaps stay whole,
// and what was written outlives a SIGKILL.
//
// It uses nothing of the C++ library, and is linked as needed, so that the
// program it is loaded into carries no more than these few functions.
#include <EGL/egl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using GlxSwap = void (*)(Display*, GLXDrawable);
using EglSwap = EGLBoolean (*)(EGLDisplay, EGLSurface);
using GlxProcAddress = void (*(*)(const GLubyte*))();
using EglProcAddress = void (*(*)(const char*))();

// -1 until the first swap opens the log; -2 when there is none to write.
int logFile = -1;

void LogSwap() {
  if (logFile == -1) {
    const char* path = std::getenv("KEVALO_SWAP_LOG");
    logFile = path != nullptr ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -2;
    if (logFile < 0) logFile = -2;
  }
  if (logFile < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  const int length =
      std::snprintf(line, sizeof line, "%d %lld\n", static_cast<int>(getpid()),
                    static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  if (write(logFile, line, length) != length) logFile = -2;
}

// The library's own function of that name, looked up on first use (no
// guarded static, which would need the C++ library).
template <typename Function>
Function Next(Function& found, const char* name) {
  if (found == nullptr) found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  return found;
}

GlxSwap nextGlxSwap = nullptr;
EglSwap nextEglSwap = nullptr;
GlxProcAddress nextGlxProcAddress = nullptr;
EglProcAddress nextEglProcAddress = nullptr;

}  // namespace

extern "C" {

void glXSwapBuffers(Display* display, GLXDrawable drawable) {
  const GlxSwap next = Next(nextGlxSwap, "glXSwapBuffers");
  if (next != nullptr) next(display, drawable);
  LogSwap();
}

EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface) {
  const EglSwap next = Next(nextEglSwap, "eglSwapBuffers");
  const EGLBoolean swapped = next != nullptr ? next(display, surface) : EGL_FALSE;
  LogSwap();
  return swapped;
}

// A program may look the swaps up rather than link them: it is given ours.
__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) {
  if (std::strcmp(reinterpret_cast<const char*>(name), "glXSwapBuffers") == 0) {
    return reinterpret_cast<__GLXextFuncPtr>(&glXSwapBuffers);
  }
  const GlxProcAddress next = Next(nextGlxProcAddress, "glXGetProcAddressARB");
  return next != nullptr ? next(name) : nullptr;
}

__GLXextFuncPtr glXGetProcAddress(const GLubyte* name) { return glXGetProcAddressARB(name); }

__eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
  if (std::strcmp(name, "eglSwapBuffers") == 0) {
    return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&eglSwapBuffers);
  }
  const EglProcAddress next = Next(nextEglProcAddress, "eglGetProcAddress");
  return next != nullptr ? next(name) : nullptr;
}

}  // extern "C"
