// The sizes the Wayland host works out from what the compositor sends: the
// buffer it draws for a configure and a scale (within the caps every host
// has, surface_size), and the shared buffer's layout. No Wayland calls, so
// that a test can give them any size a compositor might send.
#pragma once

#include <cstdint>
#include <string>

#include "host/linux/surface_size.h"

// Frames a Wayland host keeps at once at most: the pbuffer and four shared
// buffers (wayland_present), or the driver's own on a window surface.
constexpr int kWaylandFrameCopies = 5;

// The one line that says a size asked was capped, naming both; "" when
// `fitted` is what was asked.
std::string SurfaceCapMessage(std::int64_t width, std::int64_t height, std::int64_t scale,
                              const ScaledSize& fitted, std::int64_t mostPixels);

// A shared buffer of XRGB8888 pixels as wl_shm takes it: its sizes are 32
// bits, so a buffer whose stride or size is beyond that is refused (false).
struct ShmLayout {
  std::int32_t stride = 0;  // bytes a row
  std::int32_t bytes = 0;   // the pool, one buffer
};
bool ShmLayoutFor(int width, int height, ShmLayout& layout);
