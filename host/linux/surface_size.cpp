#include "host/linux/surface_size.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

std::int64_t MostSurfacePixels(int copies, std::uint64_t memoryBytes,
                               std::uint64_t addressLimitBytes) {
  std::uint64_t room = kMostFrameCopiesBytes;
  if (memoryBytes > 0) room = std::min(room, memoryBytes / 4);
  if (addressLimitBytes > 0) room = std::min(room, addressLimitBytes / 4);
  const std::uint64_t pixels = room / (4 * static_cast<std::uint64_t>(std::max(copies, 1)));
  return static_cast<std::int64_t>(std::max<std::uint64_t>(pixels, 1));
}

std::int64_t MostSurfacePixelsHere(int copies) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  const std::uint64_t memory =
      pages > 0 && pageBytes > 0
          ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes)
          : 0;
  rlimit space = {};
  const std::uint64_t limit =
      getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY ? space.rlim_cur : 0;
  return MostSurfacePixels(copies, memory, limit);
}

int CappedSide(std::int64_t side) {
  return static_cast<int>(std::clamp<std::int64_t>(side, 1, kMaxSurfaceSide));
}

namespace {

bool Fits(std::int64_t width, std::int64_t height, std::int64_t scale, std::int64_t mostPixels) {
  // Each side within the cap first, so that the product cannot overflow.
  if (width > kMaxSurfaceSide / scale || height > kMaxSurfaceSide / scale) return false;
  return width * scale * height * scale <= mostPixels;
}

}  // namespace

ScaledSize FitSurface(std::int64_t width, std::int64_t height, std::int64_t scale,
                      std::int64_t mostPixels) {
  mostPixels = std::max<std::int64_t>(mostPixels, 1);
  const std::int64_t w = std::max<std::int64_t>(width, 1);
  const std::int64_t h = std::max<std::int64_t>(height, 1);
  // A scale beyond the side cap cannot fit any size, so the search below
  // starts there at most.
  std::int64_t s = std::clamp<std::int64_t>(scale, 1, kMaxSurfaceSide);
  while (s > 1 && !Fits(w, h, s, mostPixels)) --s;
  if (Fits(w, h, s, mostPixels)) {
    return ScaledSize{static_cast<int>(w), static_cast<int>(h), static_cast<int>(s)};
  }
  // At scale 1, the same shape shrunk: the sides capped, then both scaled by
  // the one factor that brings the pixels within the count.
  double fw = static_cast<double>(w);
  double fh = static_cast<double>(h);
  const double sideFactor = std::min({1.0, kMaxSurfaceSide / fw, kMaxSurfaceSide / fh});
  fw *= sideFactor;
  fh *= sideFactor;
  const double pixelFactor = std::min(1.0, std::sqrt(static_cast<double>(mostPixels) / (fw * fh)));
  std::int64_t fitW = CappedSide(static_cast<std::int64_t>(fw * pixelFactor));
  std::int64_t fitH = CappedSide(static_cast<std::int64_t>(fh * pixelFactor));
  // Rounding may leave it a row over.
  while (fitW * fitH > mostPixels) {
    if (fitW >= fitH && fitW > 1) {
      --fitW;
    } else if (fitH > 1) {
      --fitH;
    } else {
      break;
    }
  }
  return ScaledSize{static_cast<int>(fitW), static_cast<int>(fitH), 1};
}

bool SurfaceWasCapped(std::int64_t width, std::int64_t height, std::int64_t scale,
                      const ScaledSize& fitted) {
  return fitted.width != std::max<std::int64_t>(width, 1) ||
         fitted.height != std::max<std::int64_t>(height, 1) ||
         fitted.scale != std::max<std::int64_t>(scale, 1);
}
