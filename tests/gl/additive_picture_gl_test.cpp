// The frame as a pure additive sum: with no depth buffer nothing drawn
// earlier hides what is drawn later, neither a ring band's black remainder
// nor a tile's front layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/headless/egl_surface.h"
#include "scene/scene.h"

namespace {

std::uint32_t virtualNow = 0;
std::uint32_t VirtualTick() { return virtualNow; }

class AdditivePictureTest : public ::testing::Test {
 protected:
  void Open(int width, int height, std::uint32_t seed) {
    std::string error;
    ASSERT_TRUE(OpenHeadlessSurface(width, height, surface_, error)) << error;
    virtualNow = 0;
    SetSceneTickSource(VirtualTick);
    SceneSetup(true, seed);
    SceneResize(width, height);
  }
  void TearDown() override {
    if (surface_.display != EGL_NO_DISPLAY) SceneTeardown();
    SetSceneTickSource(nullptr);
    CloseHeadlessSurface(surface_);
  }

  // Green of each pixel in a block, rows from the top of the picture.
  std::vector<std::vector<int>> Green(int x0, int top, int width, int rows) const {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * rows * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x0, surface_.height - top - rows, width, rows, GL_RGB, GL_UNSIGNED_BYTE,
                 rgb.data());
    std::vector<std::vector<int>> green(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      for (int x = 0; x < width; ++x) {
        green[static_cast<std::size_t>(rows - 1 - row)].push_back(
            rgb[(static_cast<std::size_t>(row) * width + x) * 3 + 1]);
      }
    }
    return green;
  }

  HeadlessSurface surface_;
};

TEST_F(AdditivePictureTest, AStreakRunsUnbrokenAcrossAnotherRingsBand) {
  // Frame 90 of seed 11 at 1920x1080 (as `--render --frames 90` draws it):
  // the cyan ring's upright streak, near x = 658, crosses the horizontal
  // band of an earlier ring around y = 550. A depth buffer made a gap there.
  Open(1920, 1080, 11);
  for (int frame = 0; frame < 90; ++frame) {
    virtualNow += 40;
    SceneFrame();
  }
  glFinish();
  const auto green = Green(630, 480, 60, 140);
  for (std::size_t row = 0; row < green.size(); ++row) {
    const int peak = *std::max_element(green[row].begin(), green[row].end());
    EXPECT_GE(peak, 40) << "the streak is broken at y = " << 480 + row;
  }
}

TEST_F(AdditivePictureTest, AFaceOnTileShowsItsBackLayerThroughItsFront) {
  Open(320, 180, 7);
  FlyingTile tile = CurrentScene().sceneTiles[0];
  tile.x = 0.0f;
  tile.y = 0.0f;
  tile.z = -10.0f;
  tile.angle = 0.0f;
  tile.red = tile.green = tile.blue = 0.35f;
  tile.alpha = 0.6f;
  // The centre's brightness drawn whole, then with everything behind the
  // front face clipped away: one emblem layer.
  auto centre = [&](bool frontOnly) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -50.0f);
    glPushMatrix();
    glTranslatef(tile.x, tile.y, tile.z);
    const GLdouble keepFront[] = {0.0, 0.0, 1.0, 0.5};
    glClipPlane(GL_CLIP_PLANE0, keepFront);
    glPopMatrix();
    if (frontOnly) glEnable(GL_CLIP_PLANE0);
    DrawTile(tile, CurrentScene().tileSlabList);
    glDisable(GL_CLIP_PLANE0);
    glFinish();
    long sum = 0;
    for (const auto& row : Green(150, 80, 20, 20)) {
      for (int g : row) sum += g;
    }
    return sum;
  };
  const long single = centre(true);
  const long whole = centre(false);
  ASSERT_GT(single, 20 * 20 * 10) << "the front layer drew nothing at the centre";
  // Its normal faces away from the light, so it adds its ambient share.
  EXPECT_GT(whole, single + single / 20) << "the back layer does not show through the front";
}

}  // namespace
