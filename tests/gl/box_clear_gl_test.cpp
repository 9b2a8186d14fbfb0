// Where the back buffer is kept between frames, a frame clears only the
// boxes the frame before and this one draw in, by filling them black. Every
// frame drawn so must equal the same frame drawn on a surface cleared whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/headless/egl_surface.h"
#include "scene/scene.h"

namespace {

std::uint32_t virtualNow = 0;
std::uint32_t VirtualTick() { return virtualNow; }

std::vector<unsigned char> ReadFrame(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3 *
                                 static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  return rgb;
}

// Each frame one animation step after the last, read back after drawing.
std::vector<std::vector<unsigned char>> DrawFrames(int width, int height, std::uint32_t seed,
                                                   int frames, bool boxesOnly) {
  std::vector<std::vector<unsigned char>> read;
  HeadlessSurface surface;
  std::string error;
  if (!OpenHeadlessSurface(width, height, surface, error)) {
    ADD_FAILURE() << error;
    return read;
  }
  virtualNow = 1000;
  SceneSetup(true, seed);
  SceneResize(width, height);
  for (int frame = 0; frame < frames; ++frame) {
    virtualNow += 34;
    const DrawnBoxes previous = CurrentScene().drawnBoxes;
    SceneFrame(boxesOnly && frame > 0 ? &previous : nullptr);
    read.push_back(ReadFrame(width, height));
  }
  SceneTeardown();
  CloseHeadlessSurface(surface);
  return read;
}

TEST(BoxClear, EveryFrameEqualsAWholeClear) {
  SetSceneTickSource(VirtualTick);
  struct Case {
    int width, height;
    std::uint32_t seed;
    int frames;
  };
  // Odd sizes put box edges at every offset within the driver's tiles.
  const Case cases[] = {{160, 90, 3, 90}, {333, 187, 29, 90}, {1920, 1080, 7, 40}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " seed " +
                             std::to_string(c.seed);
    const auto whole = DrawFrames(c.width, c.height, c.seed, c.frames, false);
    const auto boxed = DrawFrames(c.width, c.height, c.seed, c.frames, true);
    ASSERT_EQ(whole.size(), boxed.size()) << name;
    int differing = 0;
    int first = -1;
    for (std::size_t f = 0; f < whole.size(); ++f) {
      if (whole[f] == boxed[f]) continue;
      if (differing++ == 0) first = static_cast<int>(f);
    }
    EXPECT_EQ(differing, 0) << name << ": frames differ from a whole clear, the first is " << first;
  }
  SetSceneTickSource(nullptr);
}

}  // namespace
