#include <algorithm>
#include <cmath>

#include "render/ring_band_mesh.h"
#include "scene/orbit_rings.h"
#include "scene/scene.h"
#include "tests/gl/gl_surface_fixture.h"

namespace {

class RingBandTest : public GlSurfaceTest {
 protected:
  void SetUp() override {
    GlSurfaceTest::SetUp();
    glGenTextures(1, &texture_);
    mesh_ = BuildRingBandList(texture_);
    ASSERT_NE(mesh_.ringQuadric, nullptr);
    ASSERT_TRUE(glIsList(mesh_.ringBandList));
  }
  void TearDown() override {
    ReleaseRingQuadric(mesh_);
    glDeleteLists(mesh_.ringBandList, 1);
    GlSurfaceTest::TearDown();
  }
  GLuint texture_ = 0;
  RingBandMesh mesh_;
};

TEST_F(RingBandTest, LeavesLightingOnWhiteCurrentItsTextureBoundAndTheMatrixAsFound) {
  const struct {
    bool lighting;
    GLuint bound;
  } cases[] = {{true, 0}, {false, 0}};
  for (const auto& c : cases) {
    if (c.lighting) {
      glEnable(GL_LIGHTING);
    } else {
      glDisable(GL_LIGHTING);
    }
    glBindTexture(GL_TEXTURE_2D, c.bound);
    glColor4f(0.2f, 0.3f, 0.4f, 0.5f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(30, 1, 1, 0);
    const auto before = Matrix(GL_MODELVIEW_MATRIX);
    glCallList(mesh_.ringBandList);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(Floats4(GL_CURRENT_COLOR), (std::array<GLfloat, 4>{1, 1, 1, 1}));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), texture_);
    EXPECT_EQ(Matrix(GL_MODELVIEW_MATRIX), before);
  }
}

TEST_F(RingBandTest, IsOneHundredFacetsAndFromInsideTheHoopNoneIsCulled) {
  // A box that holds the whole band: all its facets reach the feedback.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-100, 100, -100, 100, -100, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_CULL_FACE);
  EXPECT_EQ(QuadCount(CapturePolygons([this] { glCallList(mesh_.ringBandList); })), 100u);

  // From points inside the circle, looking all round in six 90-degree views:
  // culling takes nothing away in any of them.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(90.0, 1.0, 0.1, 400.0);
  glMatrixMode(GL_MODELVIEW);
  glFrontFace(GL_CCW);
  const float eyes[][3] = {{0, 0, 0}, {30, -0.75f, -10}, {-50, -1, 20}, {0, 5, 0}};
  const float turns[][4] = {{0, 0, 1, 0},   {90, 0, 1, 0}, {180, 0, 1, 0},
                            {270, 0, 1, 0}, {90, 1, 0, 0}, {-90, 1, 0, 0}};
  for (const auto& eye : eyes) {
    std::size_t seen = 0;
    for (const auto& turn : turns) {
      glLoadIdentity();
      glRotatef(turn[0], turn[1], turn[2], turn[3]);
      glTranslatef(-eye[0], -eye[1], -eye[2]);
      glDisable(GL_CULL_FACE);
      const auto all = CapturePolygons([this] { glCallList(mesh_.ringBandList); });
      glEnable(GL_CULL_FACE);
      const auto kept = CapturePolygons([this] { glCallList(mesh_.ringBandList); });
      EXPECT_EQ(kept.size(), all.size()) << eye[0] << "," << eye[1] << "," << eye[2];
      seen += all.size();
    }
    EXPECT_GE(seen, 100u) << "every facet is in some view";
  }
}

// The saving on unlit facets reasons from a model of the band, so the model
// must be the band: every vertex the list sends is a model vertex, with its
// s, and every model vertex is sent.
TEST_F(RingBandTest, EveryVertexIsTheModelsPointWithItsTextureCoordinate) {
  // A box of 100 units each way on a 200-pixel viewport: window x and y are
  // the frame's plus 100, window z runs from 0 at z = +100 to 1 at z = -100.
  glViewport(0, 0, 200, 200);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-100, 100, -100, 100, -100, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_CULL_FACE);
  const auto polygons = CapturePolygons([this] { glCallList(mesh_.ringBandList); });
  std::vector<BandVertex> model;
  for (int k = 0; k <= kRingBandSlices; ++k) {
    for (int j = 0; j <= kRingBandStacks; ++j)
      model.push_back(RingBandVertex(k, kRingBandWidth * j / kRingBandStacks));
  }
  std::vector<bool> sent(model.size(), false);
  for (const FeedbackPolygon& polygon : polygons) {
    for (const FeedbackVertex& v : polygon) {
      const double x = v.x - 100.0, y = v.y - 100.0, z = 100.0 * (1.0 - 2.0 * v.z);
      const auto match = std::find_if(model.begin(), model.end(), [&](const BandVertex& m) {
        return std::abs(m.x - x) < 1e-3 && std::abs(m.y - y) < 1e-3 && std::abs(m.z - z) < 1e-3 &&
               std::abs(m.s - v.s) < 1e-5;
      });
      ASSERT_NE(match, model.end()) << "(" << x << ", " << y << ", " << z << ") s " << v.s;
      sent[static_cast<std::size_t>(match - model.begin())] = true;
    }
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_TRUE(sent[i]) << "boundary " << i / (kRingBandStacks + 1) << " height "
                         << i % (kRingBandStacks + 1);
  }
}

// Renders just one ring, as the frame would place and draw it, and returns
// the centre of its lit pixels and their summed colour.
struct Streak {
  double x = 0, y = 0;
  long red = 0, green = 0, blue = 0;
  int pixels = 0;
};

Streak DrawOneRing(const OrbitRing& ring, int slot, int width, int height) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  PlaceRingSlot(slot);
  DrawRing(ring, CurrentScene().ringBand.ringBandList);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  // The streak's brightest pixels mark it (a mipmapped band also glows
  // faintly along its length).
  int brightest = 0;
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    brightest = std::max(brightest, rgb[i] + rgb[i + 1] + rgb[i + 2]);
  Streak s;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      if (brightest < 8 || p[0] + p[1] + p[2] < brightest * 3 / 4) continue;
      s.x += x;
      s.y += y;
      s.red += p[0];
      s.green += p[1];
      s.blue += p[2];
      ++s.pixels;
    }
  }
  if (s.pixels > 0) {
    s.x /= s.pixels;
    s.y /= s.pixels;
  }
  return s;
}

class RingSceneTest : public GlSurfaceTest {
 protected:
  void TearDown() override {
    SceneTeardown();
    GlSurfaceTest::TearDown();
  }
};

TEST_F(RingSceneTest, EachSlotShowsItsStreakWhereThePlacementPutsIt) {
  // Nearest filtering: the streak as drawn, not a mipmap's glow of it.
  SceneSetup(false, 77u);
  SceneResize(kWidth, kHeight);
  const double cx = kWidth / 2.0;
  const double cy = kHeight / 2.0;
  // Pixels per degree near the centre, from the 45 degree vertical field.
  const double perDegree = (kHeight / 2.0) / std::tan(22.5 * M_PI / 180.0) * M_PI / 180.0;
  const struct {
    int slot;
    float angle;
    double dx, dy;  // expected offset from the centre, in degrees
    double tolerance;
  } cases[] = {
      {0, 0, 0, -0.5, 5},                                 // straight ahead, just below eye level
      {1, 0, 0, std::atan2(19.25, 85) * 180 / M_PI, 5},   // the hoop above
      {2, 0, 0, -std::atan2(20.75, 85) * 180 / M_PI, 5},  // the hoop below
      {3, 0, 0.5, 0, 5},                                  // upright, straight ahead
      {4, 0, -std::atan2(19.25, 85) * 180 / M_PI, 0, 5},  // the upright hoop on the left
      {5, 0, std::atan2(20.75, 85) * 180 / M_PI, 0, 5},   // and on the right
  };
  for (const auto& c : cases) {
    OrbitRing ring = CurrentScene().sceneRings[static_cast<std::size_t>(c.slot)];
    ring.angle = c.angle;
    const Streak s = DrawOneRing(ring, c.slot, kWidth, kHeight);
    ASSERT_GT(s.pixels, 0) << "slot " << c.slot;
    EXPECT_NEAR((s.x - cx) / perDegree, c.dx, c.tolerance)
        << "slot " << c.slot << " angle " << c.angle;
    EXPECT_NEAR((s.y - cy) / perDegree, c.dy, c.tolerance)
        << "slot " << c.slot << " angle " << c.angle;
    // The streak is the ring's colour: channels the ring lacks stay dark.
    const long total = s.red + s.green + s.blue;
    EXPECT_EQ(ring.red > 0, s.red > total / 5) << "slot " << c.slot;
    EXPECT_EQ(ring.green > 0, s.green > total / 5) << "slot " << c.slot;
    EXPECT_EQ(ring.blue > 0, s.blue > total / 5) << "slot " << c.slot;
  }
  // A positive turn of 10 degrees carries a horizontal hoop's streak 10
  // degrees to the left, and an upright hoop's 10 degrees down.
  for (int slot : {0, 3}) {
    OrbitRing ring = CurrentScene().sceneRings[static_cast<std::size_t>(slot)];
    ring.angle = 0;
    const Streak ahead = DrawOneRing(ring, slot, kWidth, kHeight);
    ring.angle = 10;
    const Streak turned = DrawOneRing(ring, slot, kWidth, kHeight);
    EXPECT_NEAR((turned.x - ahead.x) / perDegree, slot == 0 ? -10 : 0, 1.5) << "slot " << slot;
    EXPECT_NEAR((turned.y - ahead.y) / perDegree, slot == 0 ? 0 : -10, 1.5) << "slot " << slot;
  }
}

TEST_F(RingSceneTest, SetupGivesSixColoursOnceEachAndSpinsThatNeverStop) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SceneSetup(true, seed);
    std::vector<int> seen(kRingCount, 0);
    for (const OrbitRing& ring : CurrentScene().sceneRings) {
      int colour = -1;
      for (int k = 0; k < kRingCount; ++k) {
        if (ring.red == kRingColours[k].red && ring.green == kRingColours[k].green &&
            ring.blue == kRingColours[k].blue) {
          colour = k;
        }
      }
      ASSERT_GE(colour, 0) << "seed " << seed;
      ++seen[static_cast<std::size_t>(colour)];
      const float magnitude = std::fabs(ring.spinRate);
      EXPECT_TRUE(magnitude >= 2 && magnitude <= 6) << "seed " << seed;
    }
    EXPECT_EQ(seen, std::vector<int>(kRingCount, 1)) << "seed " << seed;
    SceneTeardown();
  }
}

}  // namespace
