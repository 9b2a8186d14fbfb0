#include "host/wayland/wayland_present.h"

#include <EGL/egl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/linux/egl_context.h"
#include "host/linux/host_messages.h"
#include "host/linux/stop_signals.h"
#include "host/wayland/wayland_display.h"
#include "host/wayland/wayland_size.h"
#include "host/wayland/wayland_window.h"
#include "render/gl_headers.h"

#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace {

using GetDisplayDriverName = const char* (*)(EGLDisplay);

// Mesa's software rasterizer, the one driver whose Wayland surface copies
// every frame whole through shared memory: on any other the window surface
// hands the compositor its buffers without a copy.
bool IsSoftwareRasterizer(EGLDisplay display) {
  auto driverName =
      reinterpret_cast<GetDisplayDriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
  const char* name = driverName != nullptr ? driverName(display) : nullptr;
  return name != nullptr && std::strcmp(name, "swrast") == 0;
}

EGLSurface CreatePbuffer(const WaylandHost& host) {
  const EGLint attributes[] = {EGL_WIDTH, BufferWidth(host), EGL_HEIGHT, BufferHeight(host),
                               EGL_NONE};
  return eglCreatePbufferSurface(host.eglDisplay, host.eglConfig, attributes);
}

// Boxes a buffer may miss before it is taken to miss all of the frame:
// three presents' worth, more than a buffer shown every other frame misses.
constexpr std::size_t kMostStaleBoxes = 3 * kMaxDrawnBoxes;

void OnBufferRelease(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }
const wl_buffer_listener bufferListener = {OnBufferRelease};

void DestroyShmBuffer(ShmBuffer& each) {
  if (each.buffer != nullptr) wl_buffer_destroy(each.buffer);
  if (each.pixels != nullptr) munmap(each.pixels, each.bytes);
  each = ShmBuffer{};
}

void DestroyShmBuffers(WaylandHost& host) {
  for (ShmBuffer& each : host.shmBuffers) DestroyShmBuffer(each);
  host.lastShown = -1;
}

// A buffer of the surface's size in a memory file of its own, so that it
// can be dropped alone.
bool CreateShmBuffer(WaylandHost& host, ShmBuffer& each) {
  const int width = BufferWidth(host);
  const int height = BufferHeight(host);
  ShmLayout layout;
  if (!ShmLayoutFor(width, height, layout)) return false;
  each.bytes = static_cast<std::size_t>(layout.bytes);
  const int file = memfd_create("kevalo3d-frame", MFD_CLOEXEC);
  if (file < 0) return false;
  void* pixels = ftruncate(file, static_cast<off_t>(each.bytes)) == 0
                     ? mmap(nullptr, each.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0)
                     : MAP_FAILED;
  if (pixels == MAP_FAILED) {
    close(file);
    return false;
  }
  each.pixels = static_cast<unsigned char*>(pixels);
  wl_shm_pool* pool = wl_shm_create_pool(host.shm, file, layout.bytes);
  // In memory, XRGB8888 is blue, green, red and a byte left over: GL's BGRA.
  each.buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, layout.stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(file);
  wl_buffer_add_listener(each.buffer, &bufferListener, &each);
  return true;
}

// A buffer the compositor is done with: of those it released, the one that
// misses least of the frame; else a new one; else (all of them still held)
// the next release. nullptr when the connection is lost, a stop signal
// came or no buffer can be made.
ShmBuffer* FreeShmBuffer(WaylandHost& host) {
  for (;;) {
    ShmBuffer* best = nullptr;
    for (ShmBuffer& each : host.shmBuffers) {
      if (each.buffer == nullptr || each.busy) continue;
      if (best == nullptr || (best->allStale && !each.allStale) ||
          (best->allStale == each.allStale && each.stale.size() < best->stale.size())) {
        best = &each;
      }
    }
    if (best != nullptr) return best;
    for (ShmBuffer& each : host.shmBuffers) {
      if (each.buffer == nullptr) return CreateShmBuffer(host, each) ? &each : nullptr;
    }
    // A stop signal cuts this short too: the frame is then never shown.
    if (WaitForCompositor(host.display, kNoDeadline) != WaylandWait::Ready) return nullptr;
  }
}

// GL counts rows from the bottom and the buffer from the top: the rows are
// read inverted, each straight into its place in the buffer.
void CopyBox(const WaylandHost& host, ShmBuffer& into, const WindowBox& box) {
  const int width = BufferWidth(host);
  const int height = BufferHeight(host);
  const WindowBox inside = ClippedToSurface(box, width, height);
  if (IsEmptyBox(inside)) return;
  const std::size_t top = static_cast<std::size_t>(height - inside.y - inside.height);
  glReadPixels(inside.x, inside.y, inside.width, inside.height, GL_BGRA, GL_UNSIGNED_BYTE,
               into.pixels + (top * static_cast<std::size_t>(width) + inside.x) * 4);
}

void DamageBox(const WaylandHost& host, const WindowBox& box) {
  const WindowBox inside = ClippedToSurface(box, BufferWidth(host), BufferHeight(host));
  if (IsEmptyBox(inside)) return;
  wl_surface_damage_buffer(host.surface, inside.x, BufferHeight(host) - inside.y - inside.height,
                           inside.width, inside.height);
}

}  // namespace

bool OpenShmPresent(WaylandHost& host) {
  if (host.shm == nullptr) return false;
  host.eglDisplay = OpenSurfacelessDisplay();
  if (host.eglDisplay == EGL_NO_DISPLAY) return false;
  if (eglInitialize(host.eglDisplay, nullptr, nullptr) == EGL_TRUE &&
      IsSoftwareRasterizer(host.eglDisplay)) {
    // With alpha, the pbuffer's pixels are laid out as the compositor's
    // XRGB8888 and read back by a copy of each row; without, each pixel is
    // converted. The blend's destination alpha stays 1 (scene.cpp), so the
    // picture is that of a surface without alpha.
    host.eglConfig = ChoosePlainRgbConfig(host.eglDisplay, EGL_PBUFFER_BIT, 8);
    if (host.eglConfig != nullptr)
      host.context = CreateDesktopGlContext(host.eglDisplay, host.eglConfig);
    if (host.context != EGL_NO_CONTEXT) host.eglSurface = CreatePbuffer(host);
    if (host.eglSurface != EGL_NO_SURFACE &&
        eglMakeCurrent(host.eglDisplay, host.eglSurface, host.eglSurface, host.context) ==
            EGL_TRUE &&
        ExtensionListed(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)),
                        "GL_MESA_pack_invert")) {
      host.drawsInPbuffer = true;
      return true;
    }
  }
  CloseEglContext(host.eglDisplay, host.eglSurface, host.context);
  host.eglDisplay = EGL_NO_DISPLAY;
  host.eglSurface = EGL_NO_SURFACE;
  host.context = EGL_NO_CONTEXT;
  host.eglConfig = nullptr;
  return false;
}

bool ResizeShmPresent(WaylandHost& host) {
  DestroyShmBuffers(host);
  const EGLSurface resized = CreatePbuffer(host);
  if (resized == EGL_NO_SURFACE ||
      eglMakeCurrent(host.eglDisplay, resized, resized, host.context) != EGL_TRUE) {
    if (resized != EGL_NO_SURFACE) eglDestroySurface(host.eglDisplay, resized);
    Fail("EGL could not make a " + std::to_string(BufferWidth(host)) + "x" +
         std::to_string(BufferHeight(host)) + " pbuffer for the Wayland surface");
    return false;
  }
  eglDestroySurface(host.eglDisplay, host.eglSurface);
  host.eglSurface = resized;
  return true;
}

int PresentThroughShm(WaylandHost& host, const DrawnBoxes* shown) {
  ShmBuffer* target = FreeShmBuffer(host);
  if (target == nullptr) {
    return StopSignalReceived() != 0 ? 1 : Fail("could not hand a frame to the Wayland compositor");
  }
  glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
  glPixelStorei(GL_PACK_ROW_LENGTH, BufferWidth(host));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (shown == nullptr || target->allStale) {
    CopyBox(host, *target, WindowBox{0, 0, BufferWidth(host), BufferHeight(host)});
  } else {
    for (const WindowBox& box : target->stale) CopyBox(host, *target, box);
    for (int i = 0; i < shown->count; ++i) CopyBox(host, *target, shown->boxes[i]);
  }
  glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  for (ShmBuffer& each : host.shmBuffers) {
    if (&each == target || each.buffer == nullptr) continue;
    if (shown == nullptr) {
      each.allStale = true;
      each.stale.clear();
    } else if (!each.allStale) {
      each.stale.insert(each.stale.end(), shown->boxes.begin(),
                        shown->boxes.begin() + shown->count);
      // A buffer the compositor holds on to would gather boxes without end.
      if (each.stale.size() > kMostStaleBoxes) {
        each.allStale = true;
        each.stale.clear();
      }
    }
  }
  target->stale.clear();
  target->allStale = false;
  target->busy = true;
  host.lastShown = static_cast<int>(target - host.shmBuffers.data());
  wl_surface_attach(host.surface, target->buffer, 0, 0);
  // Damage in buffer pixels came with version 4; before it, all of it.
  if (shown == nullptr || host.compositorVersion < 4) {
    wl_surface_damage(host.surface, 0, 0, INT32_MAX, INT32_MAX);
  } else {
    for (int i = 0; i < shown->count; ++i) DamageBox(host, shown->boxes[i]);
  }
  wl_surface_commit(host.surface);
  return 0;
}

void CloseShmPresent(WaylandHost& host) { DestroyShmBuffers(host); }

void DumpPresentedFrame(const WaylandHost& host, const char* folder, long long number) {
  const int width = BufferWidth(host);
  const int height = BufferHeight(host);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<unsigned char> read;
  const unsigned char* top = nullptr;
  std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride);
  if (host.drawsInPbuffer) {
    if (host.lastShown < 0) return;
    top = host.shmBuffers[static_cast<std::size_t>(host.lastShown)].pixels;
  } else {
    // The back buffer about to be swapped, its rows from the bottom.
    read.resize(stride * static_cast<std::size_t>(height));
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
    top = read.data() + stride * static_cast<std::size_t>(height - 1);
    step = -step;
  }
  char name[32];
  std::snprintf(name, sizeof name, "/present-%05lld.ppm", number);
  std::FILE* file = std::fopen((std::string(folder) + name).c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = top + step * y;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
      row[x * 3] = in[x * 4 + 2];
      row[x * 3 + 1] = in[x * 4 + 1];
      row[x * 3 + 2] = in[x * 4];
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
}
