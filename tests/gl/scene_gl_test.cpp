/*
 * Drives the animated scene against a real GL context and checks the state left by set-up and
 * resizing, the pixels of a drawn frame, and the stepping of tiles over time. Each test calls
 * SceneSetup with a fixed seed, then usually SceneResize and SceneFrame, and compares GL queries,
 * pixels or copies of the tile array with values worked out here. Time comes from a counter the
 * tests advance themselves, so whether a frame is due does not depend on the machine's speed.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "scene/scene.h"
#include "tests/gl/gl_surface_fixture.h"

namespace {

// The scene's clock, held at file scope because the tick source is a plain function that carries
// no state of its own. Tests move it forward by hand before a frame.
std::uint32_t virtualNow = 0;
std::uint32_t VirtualTick() { return virtualNow; }

class SceneTest : public GlSurfaceTest {
 protected:
  void SetUp() override {
    GlSurfaceTest::SetUp();
    virtualNow = 1000;
    SetSceneTickSource(VirtualTick);
  }
  // The scene goes first, while the context its GL objects belong to still exists, and the surface
  // is closed last. Clearing the tick source keeps the next test from inheriting this clock.
  void TearDown() override {
    SceneTeardown();
    SetSceneTickSource(nullptr);
    GlSurfaceTest::TearDown();
  }

  // This is the live array, which a due frame steps and may re-sort, so a test that needs the
  // earlier state must copy it before the frame.
  static const TileArray& Tiles() { return CurrentScene().sceneTiles; }
};

bool IsEnabled(GLenum cap) { return glIsEnabled(cap) == GL_TRUE; }

// Only for queries that return one value: one such as GL_VIEWPORT writes four and would overrun
// the local.
GLint Integer(GLenum which) {
  GLint value = 0;
  glGetIntegerv(which, &value);
  return value;
}

std::array<GLfloat, 4> Light(GLenum which) {
  std::array<GLfloat, 4> v{};
  glGetLightfv(GL_LIGHT0, which, v.data());
  return v;
}

using Rgba = std::array<GLfloat, 4>;

TEST_F(SceneTest, SetupLeavesTheFixedFunctionStateTheFrameNeeds) {
  SceneSetup(true, 7u);
  for (GLenum cap : {GL_CULL_FACE, GL_DEPTH_TEST, GL_TEXTURE_2D, GL_LIGHTING, GL_LIGHT0,
                     GL_COLOR_MATERIAL, GL_BLEND}) {
    EXPECT_TRUE(IsEnabled(cap)) << "cap 0x" << std::hex << cap;
  }
  EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CCW);
  EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_BACK);
  EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LESS);
  EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_TRUE);
  EXPECT_EQ(Floats4(GL_COLOR_CLEAR_VALUE), (Rgba{0, 0, 0, 1}));
  GLfloat clearDepth = 0;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
  EXPECT_EQ(clearDepth, 1.0f);
  // The depth test is on, but the surface has no depth buffer to test
  // against: every fragment adds its colour.
  EXPECT_EQ(Integer(GL_DEPTH_BITS), 0);
  EXPECT_EQ(Integer(GL_STENCIL_BITS), 0);
  EXPECT_EQ(Integer(GL_BLEND_SRC), GL_SRC_ALPHA);
  EXPECT_EQ(Integer(GL_BLEND_DST), GL_DST_ALPHA);
  EXPECT_EQ(Integer(GL_COLOR_MATERIAL_FACE), GL_FRONT);
  EXPECT_EQ(Integer(GL_COLOR_MATERIAL_PARAMETER), GL_AMBIENT_AND_DIFFUSE);
  EXPECT_EQ(Integer(GL_LIGHT_MODEL_TWO_SIDE), GL_FALSE);
  EXPECT_EQ(Floats4(GL_LIGHT_MODEL_AMBIENT), (Rgba{0.2f, 0.2f, 0.2f, 1}));
  EXPECT_EQ(Light(GL_AMBIENT), (Rgba{0.1f, 0.1f, 0.1f, 0.3f}));
  EXPECT_EQ(Light(GL_DIFFUSE), (Rgba{0.6f, 0.6f, 0.6f, 0.5f}));
  EXPECT_EQ(Light(GL_SPECULAR), (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(Light(GL_POSITION), (Rgba{0, 0, 0, 1})) << "at the eye until the first frame";
  Rgba specular{};
  glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular.data());
  EXPECT_EQ(specular, (Rgba{1, 1, 1, 1}));
  GLfloat shininess = 0;
  glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
  EXPECT_EQ(shininess, 128.0f);
  EXPECT_EQ(Floats4(GL_CURRENT_COLOR), (Rgba{1, 1, 1, 1}));
  EXPECT_TRUE(glIsList(CurrentScene().tileSlabList));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneTest, ResizeSetsViewportAndPerspectiveAndLeavesModelviewCurrent) {
  SceneSetup(true, 1u);
  struct Case {
    int width, height;
    GLint viewport[4];
    double aspect;
  };
  const Case cases[] = {
      {320, 180, {0, 0, 320, 180}, 320.0 / 180.0},
      {640, 0, {0, 0, 640, 1}, 640.0},  // height 0 is taken as 1
      {1, 1, {0, 0, 1, 1}, 1.0},
  };
  for (const Case& c : cases) {
    SceneResize(c.width, c.height);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(viewport[k], c.viewport[k]) << c.width << "x" << c.height;
    EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
    const auto projection = Matrix(GL_PROJECTION_MATRIX);
    // The cotangent of half the 45-degree vertical field, about 2.414. At 320x180 the x scale is
    // 2.414 / 1.778, about 1.358. GL stores the matrix by columns, so with near 1 and far 200
    // entry 10 is -201/199 and entry 14 is -400/199.
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    EXPECT_NEAR(projection[0], f / c.aspect, 1e-5);
    EXPECT_NEAR(projection[5], f, 1e-5);
    EXPECT_NEAR(projection[10], (200.0 + 1.0) / (1.0 - 200.0), 1e-5);
    EXPECT_NEAR(projection[14], 2.0 * 200.0 * 1.0 / (1.0 - 200.0), 1e-5);
    EXPECT_EQ(projection[11], -1.0f);
  }
  // Width 0: an empty viewport; nothing shows until the next size change.
  SceneResize(0, 100);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 0);
  EXPECT_EQ(viewport[3], 100);
  EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
}

TEST_F(SceneTest, FrameMovesTheLightBetweenViewerAndTiles) {
  SceneSetup(true, 1u);
  SceneResize(kWidth, kHeight);
  SceneFrame();
  // The position reads back in eye space with w 1: a point light 30 units ahead of the viewer,
  // while the camera puts a tile at z 0 50 units away.
  EXPECT_EQ(Light(GL_POSITION), (Rgba{0, 0, -30, 1}));
}

// The first frame shows set-up's state, with the tiles flat to the viewer:
// every tile centre that projects into the picture is lit, and away from
// the tiles nothing but ring streaks shows.
TEST_F(SceneTest, FrameDrawsTilesWhereTheirPositionsProject) {
  SceneSetup(true, 2024u);
  SceneResize(kWidth, kHeight);
  const TileArray before = Tiles();
  SceneFrame();
  GLdouble projection[16];
  GLdouble modelview[16];
  GLint viewport[4];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glLoadIdentity();
  glTranslatef(0, 0, -50);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Pixels covered by one unit at distance 1: 90 / tan(22.5 degrees), about 217. Dividing by a
  // tile's distance gives its scale on screen.
  const double pixelsPerUnitAt1 = (kHeight / 2.0) / std::tan(22.5 * M_PI / 180.0);
  struct Spot {
    double x, y, radius;
  };
  std::vector<Spot> spots;
  int lit = 0;
  for (const FlyingTile& tile : before) {
    Spot spot{};
    GLdouble z = 0;
    gluProject(tile.x, tile.y, tile.z, modelview, projection, viewport, &spot.x, &spot.y, &z);
    // A circle around the tile's square: half the 7.5 side times root 2, scaled by distance, plus
    // 2 pixels of margin. A tile at z 0 is 50 away, so its radius is 5.30 * 217.3 / 50 + 2, about
    // 25 pixels.
    spot.radius = 3.75 * std::sqrt(2.0) * pixelsPerUnitAt1 / (50.0 - tile.z) + 2.0;
    spots.push_back(spot);
    const int px = static_cast<int>(spot.x);
    const int py = static_cast<int>(spot.y);
    // A tile whose centre is outside the picture has still been added to the spots, because its
    // edge may reach into view.
    if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
    const auto rgb = Pixel(px, py);
    EXPECT_GT(rgb[0] + rgb[1] + rgb[2], 30) << "tile centre at " << px << "," << py;
    ++lit;
  }
  EXPECT_GT(lit, 0) << "no tile of this seed starts inside the picture";
  int blackChecked = 0;
  for (int y = 0; y < kHeight; y += 6) {
    for (int x = 0; x < kWidth; x += 6) {
      bool nearTile = false;
      for (const Spot& s : spots) nearTile = nearTile || std::hypot(x - s.x, y - s.y) < s.radius;
      if (nearTile) continue;
      // Away from the tiles only the rings' streaks may show: each channel
      // is 0 or the brightest, since ring colours are made of 0s and 1s.
      const auto rgb = Pixel(x, y);
      const int top = std::max({rgb[0], rgb[1], rgb[2]});
      // For example (90, 90, 0) passes, while (90, 45, 0) fails because 45 is neither dark nor
      // within 2 of the top.
      for (int channel : rgb) EXPECT_TRUE(channel <= 2 || channel >= top - 2) << x << "," << y;
      ++blackChecked;
    }
  }
  EXPECT_GT(blackChecked, 100);
}

// Projects a point of a tile's front face, given in texture coordinates, to
// the window under the frame's camera.
std::array<int, 2> FacePoint(const FlyingTile& tile, double s, double t) {
  GLdouble projection[16];
  GLdouble modelview[16];
  GLint viewport[4];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The push and pop leave the caller's modelview untouched, provided GL_MODELVIEW is the current
  // matrix mode, as SceneResize leaves it.
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(0, 0, -50);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glPopMatrix();
  GLdouble x = 0, y = 0, z = 0;
  // Texture coordinates 0 to 1 span the 7.5-unit side about the centre: s 0.06 gives an offset of
  // -3.3 and t 0.94 gives +3.3.
  gluProject(tile.x + (s - 0.5) * 7.5, tile.y + (t - 0.5) * 7.5, tile.z, modelview, projection,
             viewport, &x, &y, &z);
  return {static_cast<int>(x), static_cast<int>(y)};
}

// A tile flat to the viewer shows the emblem tinted by its colour: its
// corners carry the near-white ground in the tile's own hue, its disc the
// emblem's violet.
TEST_F(SceneTest, TilesShowTheEmblemTintedByTheirColour) {
  int checked = 0;
  for (std::uint32_t seed = 1; seed <= 40 && checked < 3; ++seed) {
    SceneSetup(true, seed);
    SceneResize(kWidth, kHeight);
    const TileArray tiles = Tiles();
    SceneFrame();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const FlyingTile& tile = tiles[i];
      bool alone = true;
      for (std::size_t j = 0; j < tiles.size(); ++j) {
        if (j != i && std::fabs(tiles[j].x - tile.x) < 12 && std::fabs(tiles[j].y - tile.y) < 12)
          alone = false;
      }
      const auto low = FacePoint(tile, 0.0, 0.0);
      const auto high = FacePoint(tile, 1.0, 1.0);
      if (!alone || low[0] < 0 || low[1] < 0 || high[0] >= kWidth || high[1] >= kHeight) continue;
      const float rgb[3] = {tile.red, tile.green, tile.blue};
      const int strongest = static_cast<int>(std::max_element(rgb, rgb + 3) - rgb);
      const float others = std::max({rgb[(strongest + 1) % 3], rgb[(strongest + 2) % 3]});
      // The hue must be clear: (0.9, 0.6, 0.3) leads by 0.3 and is used, (0.9, 0.7, 0.3) leads by
      // 0.2 and is skipped. A channel above 1 is skipped too, as clamping could shrink its lead.
      if (rgb[strongest] - others < 0.25f || rgb[strongest] > 1.0f) continue;
      const auto cornerAt = FacePoint(tile, 0.06, 0.94);
      // Low on the disc, clear of the letter and the orbit: violet.
      const auto middleAt = FacePoint(tile, 0.5, 0.15);
      const auto corner = Pixel(cornerAt[0], cornerAt[1]);
      const auto middle = Pixel(middleAt[0], middleAt[1]);
      EXPECT_EQ(std::max_element(corner.begin(), corner.end()) - corner.begin(), strongest)
          << "seed " << seed << " tile " << i;
      int difference = 0;
      for (std::size_t k = 0; k < 3; ++k) difference += std::abs(corner[k] - middle[k]);
      EXPECT_GT(difference, 40) << "seed " << seed << " tile " << i << ": no picture on the face";
      ++checked;
    }
    // Each seed's scene is released before the next set-up. TearDown calls this again after the
    // last one, so a repeated call must be harmless.
    SceneTeardown();
  }
  EXPECT_GT(checked, 0) << "no seed put a clearly tinted tile alone in the picture";
}

// Replays each frame's step from the draws it found: every tile is stepped
// in index order, each respawn inside its own step, and the array is sorted
// once afterwards, only when a tile re-entered.
TEST_F(SceneTest, EachDueFrameStepsAllTilesInOrderAndSortsOnce) {
  SceneSetup(true, 99u);
  SceneResize(kWidth, kHeight);
  int framesWithSeveralRespawns = 0;
  for (int frame = 0; frame < 600; ++frame) {
    TileArray expected = Tiles();
    const std::uint32_t draws = SceneRandomState();
    virtualNow += 40;
    SceneFrame();
    const TileArray actual = Tiles();
    const std::uint32_t after = SceneRandomState();
    // Rewinds the generator to where the frame began, so that StepTile draws the same numbers
    // again. The tiles share one generator, so respawning them in another order would give them
    // different values.
    SceneRandomSeed(draws);
    int respawns = 0;
    for (FlyingTile& tile : expected) respawns += StepTile(tile) ? 1 : 0;
    if (respawns > 0) SortTilesByDepth(expected);
    // A match means the replay used the same draws as the frame. It also means the generator is
    // back where the frame left it, so the replay does not disturb the next frame.
    ASSERT_EQ(SceneRandomState(), after) << "frame " << frame;
    if (respawns > 1) ++framesWithSeveralRespawns;
    for (int i = 0; i < kTileCount; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      ASSERT_EQ(actual[slot].x, expected[slot].x) << "frame " << frame << " slot " << i;
      ASSERT_EQ(actual[slot].y, expected[slot].y) << "frame " << frame << " slot " << i;
      ASSERT_EQ(actual[slot].angle, expected[slot].angle) << "frame " << frame << " slot " << i;
      ASSERT_EQ(actual[slot].z, expected[slot].z) << "frame " << frame << " slot " << i;
    }
  }
  // Only a step with two or more respawns can tell one sort at the end from a sort after each
  // respawn.
  EXPECT_GT(framesWithSeveralRespawns, 0) << "the run never had two tiles leave in one step";
}

TEST_F(SceneTest, FramesUnderTheIntervalDoNotStep) {
  SceneSetup(true, 5u);
  SceneResize(kWidth, kHeight);
  const TileArray before = Tiles();
  // 33 ticks is short of the interval, so the first frame changes nothing. The second comes 66
  // ticks after set-up and does step, which shows that the wait is not restarted by a frame that
  // was drawn without a step.
  virtualNow += 33;
  SceneFrame();
  EXPECT_EQ(Tiles()[0].x, before[0].x);
  EXPECT_EQ(Tiles()[0].y, before[0].y);
  virtualNow += 33;
  SceneFrame();
  EXPECT_NE(Tiles()[0].x == before[0].x && Tiles()[0].y == before[0].y, true);
}

}  // namespace
