// How large a surface any host of ours asks the GL driver for, whatever the
// window system asks: within 16384 pixels a side, as `--size` and
// `-geometry` are, and, where a host keeps copies of the frame, within a
// pixel count that bounds their memory. Sizes are worked in 64 bits.
#pragma once

#include <cstdint>

constexpr int kMaxSurfaceSide = 16384;

// The most pixels a host that keeps `copies` frames of 4 bytes a pixel asks
// for: within kMostFrameCopiesBytes for all of them, and within a quarter of
// `memoryBytes` (the machine's memory) and of `addressLimitBytes` (the
// address-space limit, 0 for none). At least 1.
constexpr std::uint64_t kMostFrameCopiesBytes = 640ull << 20;
std::int64_t MostSurfacePixels(int copies, std::uint64_t memoryBytes,
                               std::uint64_t addressLimitBytes);

// MostSurfacePixels for this process: the machine's memory and its
// address-space limit as they are now.
std::int64_t MostSurfacePixelsHere(int copies);

// A side within the cap: at least 1, at most kMaxSurfaceSide. An X window
// may be far larger (X allows 32767 a side): the part of it beyond the
// child we draw in stays black.
int CappedSide(std::int64_t side);

// A size asked for in units of `scale` pixels, and the size drawn.
struct ScaledSize {
  int width = 0;  // in units of `scale` pixels
  int height = 0;
  int scale = 1;
};

// The size to draw for `asked` (its sides and scale as a peer sent them,
// any of them 0 or negative) within kMaxSurfaceSide pixels a side and
// `mostPixels` in all: the size asked where it fits (a side or scale under
// 1 taken as 1), else the same size at a lower scale (a coarser picture
// that fills what was asked), else at scale 1 the largest of its shape that
// fits.
ScaledSize FitSurface(std::int64_t width, std::int64_t height, std::int64_t scale,
                      std::int64_t mostPixels);

// Whether FitSurface changed anything but a side or scale under 1.
bool SurfaceWasCapped(std::int64_t width, std::int64_t height, std::int64_t scale,
                      const ScaledSize& fitted);
