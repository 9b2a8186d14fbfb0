#include "host/wayland/wayland_size.h"

#include <algorithm>

std::string SurfaceCapMessage(std::int64_t width, std::int64_t height, std::int64_t scale,
                              const ScaledSize& fitted, std::int64_t mostPixels) {
  if (!SurfaceWasCapped(width, height, scale, fitted)) return "";
  return "the Wayland compositor asked for a " + std::to_string(width) + "x" +
         std::to_string(height) + " surface at scale " + std::to_string(scale) + ", beyond the " +
         std::to_string(kMaxSurfaceSide) + " pixels a side and " + std::to_string(mostPixels) +
         " pixels in all drawn here; drawing it " + std::to_string(fitted.width) + "x" +
         std::to_string(fitted.height) + " at scale " + std::to_string(fitted.scale);
}

bool ShmLayoutFor(int width, int height, ShmLayout& layout) {
  if (width < 1 || height < 1) return false;
  const std::int64_t stride = static_cast<std::int64_t>(width) * 4;
  const std::int64_t bytes = stride * height;
  if (bytes > INT32_MAX) return false;
  layout.stride = static_cast<std::int32_t>(stride);
  layout.bytes = static_cast<std::int32_t>(bytes);
  return true;
}
