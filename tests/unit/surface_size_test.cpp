#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "host/linux/surface_size.h"
#include "host/wayland/wayland_size.h"

namespace {

constexpr std::int64_t kWaylandMost = static_cast<std::int64_t>(kMostFrameCopiesBytes) / 4 / 5;

// Whatever a compositor sends, the buffer stays within the caps, fills the
// size asked where a lower scale lets it, keeps its shape when even scale 1
// does not, and leaves a size that fits as it is.
TEST(SurfaceSize, WhatACompositorSendsIsDrawnWithinTheCaps) {
  const struct {
    std::int64_t width, height, scale;
    ScaledSize expected;  // width 0: only the caps and the shape are checked
    bool capped;
  } cases[] = {
      {1920, 1080, 1, {1920, 1080, 1}, false},
      {7680, 4320, 1, {7680, 4320, 1}, false},
      {1280, 720, 2, {1280, 720, 2}, false},
      {16384, 1, 1, {16384, 1, 1}, false},
      // A side or scale under 1 is 1, not a cap.
      {1920, 1080, 0, {1920, 1080, 1}, false},
      {1920, 1080, -3, {1920, 1080, 1}, false},
      {0, 0, 1, {1, 1, 1}, false},
      {-5, 600, 1, {1, 600, 1}, false},
      // A scale too fine for the size: the same size, coarser.
      {1920, 1080, 1000, {1920, 1080, 4}, true},
      {1280, 720, 1000, {1280, 720, 6}, true},
      {1920, 1080, INT_MAX, {1920, 1080, 4}, true},
      {1, 1, INT_MAX, {1, 1, 5792}, true},
      {8192, 8192, 2, {0, 0, 1}, true},
      // Too large at scale 1: the largest of its shape.
      {100000, 100000, 1, {5792, 5792, 1}, true},
      {100000, 100000, 1000, {5792, 5792, 1}, true},
      {INT_MAX, INT_MAX, INT_MAX, {5792, 5792, 1}, true},
      {100000, 10, 1, {16384, 1, 1}, true},
      {20000, 1080, 1, {16384, 884, 1}, true},
      {3000000, 2000000, 1, {0, 0, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                 std::to_string(c.scale));
    const ScaledSize fitted = FitSurface(c.width, c.height, c.scale, kWaylandMost);
    const std::int64_t bufferWidth = static_cast<std::int64_t>(fitted.width) * fitted.scale;
    const std::int64_t bufferHeight = static_cast<std::int64_t>(fitted.height) * fitted.scale;
    EXPECT_GE(fitted.width, 1);
    EXPECT_GE(fitted.height, 1);
    EXPECT_GE(fitted.scale, 1);
    EXPECT_LE(bufferWidth, kMaxSurfaceSide);
    EXPECT_LE(bufferHeight, kMaxSurfaceSide);
    EXPECT_LE(bufferWidth * bufferHeight, kWaylandMost);
    EXPECT_EQ(SurfaceWasCapped(c.width, c.height, c.scale, fitted), c.capped);
    EXPECT_EQ(SurfaceCapMessage(c.width, c.height, c.scale, fitted, kWaylandMost).empty(),
              !c.capped);
    if (c.expected.width != 0) {
      EXPECT_EQ(fitted.width, c.expected.width);
      EXPECT_EQ(fitted.height, c.expected.height);
      EXPECT_EQ(fitted.scale, c.expected.scale);
    } else if (c.capped) {
      // Most of what the caps allow, in the shape asked (within a pixel's
      // rounding of the shorter side).
      EXPECT_GT(bufferWidth * bufferHeight * 10, kWaylandMost * 9);
      const double asked = static_cast<double>(c.width) / static_cast<double>(c.height);
      const double drawn = static_cast<double>(fitted.width) / fitted.height;
      EXPECT_NEAR(drawn / asked, 1.0, 2.0 / std::min(fitted.width, fitted.height));
    }
  }
}

// The line names the size asked and the cap.
TEST(SurfaceSize, TheCapIsSaidWithTheSizeAsked) {
  const ScaledSize fitted = FitSurface(100000, 100000, 1, kWaylandMost);
  const std::string line = SurfaceCapMessage(100000, 100000, 1, fitted, kWaylandMost);
  for (const char* part : {"100000x100000", "16384 pixels a side", "5792x5792"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  EXPECT_NE(line.find(std::to_string(kWaylandMost)), std::string::npos) << line;
}

// The frames kept at once stay within 640 MiB, and within a quarter of a
// small machine's memory or of an address-space limit.
TEST(SurfaceSize, ThePixelsAllowedBoundTheFramesMemory) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  const struct {
    int copies;
    std::uint64_t memory, addressLimit;
    std::int64_t expected;
  } cases[] = {
      {5, 64 * kGiB, 0, 640ll * 1024 * 1024 / 20},
      {5, 0, 0, 640ll * 1024 * 1024 / 20},
      {1, 64 * kGiB, 0, 640ll * 1024 * 1024 / 4},
      {5, 1 * kGiB, 0, 256ll * 1024 * 1024 / 20},
      {5, 64 * kGiB, 400ull << 20, 100ll * 1024 * 1024 / 20},
      {0, 64 * kGiB, 0, 640ll * 1024 * 1024 / 4},
      {5, 1, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MostSurfacePixels(c.copies, c.memory, c.addressLimit), c.expected)
        << c.copies << " " << c.memory << " " << c.addressLimit;
  }
  EXPECT_LE(MostSurfacePixelsHere(kWaylandFrameCopies), kWaylandMost);
}

// wl_shm's sizes are 32 bits: a stride or pool beyond them is refused, not
// cut short.
TEST(SurfaceSize, ASharedBufferBeyondWhatWlShmTakesIsRefused) {
  const struct {
    int width, height;
    bool takes;
    std::int32_t stride, bytes;
  } cases[] = {
      {1920, 1080, true, 7680, 8294400},
      {16384, 16384, true, 65536, 1073741824},
      {16384, 32767, true, 65536, 2147418112},
      {16384, 32768, false, 0, 0},
      {100000, 100000, false, 0, 0},
      {INT_MAX, 1, false, 0, 0},
      {0, 100, false, 0, 0},
      {-1, 100, false, 0, 0},
  };
  for (const auto& c : cases) {
    ShmLayout layout;
    EXPECT_EQ(ShmLayoutFor(c.width, c.height, layout), c.takes) << c.width << "x" << c.height;
    if (!c.takes) continue;
    EXPECT_EQ(layout.stride, c.stride) << c.width << "x" << c.height;
    EXPECT_EQ(layout.bytes, c.bytes) << c.width << "x" << c.height;
  }
}

}  // namespace
