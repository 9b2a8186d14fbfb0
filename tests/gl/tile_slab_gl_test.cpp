/*
 * Checks the tile slab's display list through the polygons GL feeds back, not through drawn
 * pixels. Set-up builds one list around a fresh texture name; the tests then set a view, replay
 * the list, and count quads or turn window coordinates back into object ones. The last two tests
 * look at the GL state a replay or a DrawTile call leaves behind, which later drawing would
 * inherit.
 */
#include <cmath>

#include "render/tile_slab_mesh.h"
#include "scene/flying_tiles.h"
#include "tests/gl/gl_surface_fixture.h"

namespace {

class TileSlabTest : public GlSurfaceTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because GL calls need a current context.
    GlSurfaceTest::SetUp();
    glGenTextures(1, &texture_);
    list_ = BuildTileSlabList(texture_);
    ASSERT_TRUE(glIsList(list_));
  }

  // Feedback of the slab seen from `eye` (object space), looking at its centre.
  std::vector<FeedbackPolygon> SeenFrom(float ex, float ey, float ez, bool cull) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 1.0, 0.5, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The target's z of -0.75 is halfway between the faces near 0 and -1.5.
    gluLookAt(ex, ey, ez, 0, 0, -0.75, 0, 1, 0);
    if (cull) {
      glEnable(GL_CULL_FACE);
    } else {
      glDisable(GL_CULL_FACE);
    }
    return CapturePolygons([this] { glCallList(list_); });
  }

  GLuint texture_ = 0;
  GLuint list_ = 0;
};

TEST_F(TileSlabTest, IsThreeHundredTwentyQuadsUnculled) {
  // Four face layers of 64 quads and four walls of 2 x 8 give 256 + 64 = 320.
  EXPECT_EQ(QuadCount(SeenFrom(1, 2, 12, false)), 320u);
}

TEST_F(TileSlabTest, FromEitherSideHalfTheQuadsFaceTheViewer) {
  // Per side: one layer of each face pair (64 quads each) and one quad of
  // each wall pair (8 per wall), from inside or outside the wall planes.
  const float eyes[][3] = {{1, 2, 12}, {6, 5, 10}, {-6, -5, 10}, {1, 2, -14}, {6, -5, -12}};
  for (const auto& eye : eyes) {
    EXPECT_EQ(QuadCount(SeenFrom(eye[0], eye[1], eye[2], true)), 160u)
        << "from " << eye[0] << "," << eye[1] << "," << eye[2];
  }
}

TEST_F(TileSlabTest, FacesMapThePictureOnceAndWallsTakeTheLastCoordinate) {
  // Orthographic, straight down the axis, 100 px a unit: window x, y and
  // depth give back object x, y and z.
  glViewport(0, 0, 750, 750);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-3.75, 3.75, -3.75, 3.75, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // The walls are seen edge-on here and have no area in the window, so facing must not decide what
  // is captured.
  glDisable(GL_CULL_FACE);
  const auto polygons = CapturePolygons([this] { glCallList(list_); });
  std::vector<FeedbackPolygon> faces;
  std::vector<FeedbackPolygon> walls;
  for (FeedbackPolygon polygon : polygons) {
    for (FeedbackVertex& v : polygon) {
      v.x = v.x / 100.0f - 3.75f;
      v.y = v.y / 100.0f - 3.75f;
      // glOrtho turns z into depth (1 - z / 10) / 2, and this undoes it: depth 0.575 gives z =
      // -1.5.
      v.z = 10.0f * (1.0f - 2.0f * v.z);
    }
    bool flat = true;
    // A face keeps one z, while a wall runs through the depth of the slab.
    for (const FeedbackVertex& v : polygon) flat = flat && std::fabs(v.z - polygon[0].z) < 1e-4f;
    (flat ? faces : walls).push_back(polygon);
  }
  EXPECT_EQ(QuadCount(faces), 256u);
  EXPECT_EQ(QuadCount(walls), 64u);
  for (const FeedbackPolygon& face : faces) {
    const float z = face[0].z;
    // The tolerance is a tenth of the 0.001 gap between paired layers, so it still tells them
    // apart.
    EXPECT_TRUE(std::fabs(z) < 1e-4f || std::fabs(z + 0.001f) < 1e-4f ||
                std::fabs(z + 1.5f) < 1e-4f || std::fabs(z + 1.501f) < 1e-4f)
        << "face layer at z " << z;
    for (const FeedbackVertex& v : face) {
      EXPECT_NEAR(v.s, (v.x + 3.75f) / 7.5f, 1e-4f);
      EXPECT_NEAR(v.t, (v.y + 3.75f) / 7.5f, 1e-4f);
    }
  }
  for (const FeedbackPolygon& wall : walls) {
    for (const FeedbackVertex& v : wall) {
      EXPECT_TRUE(std::fabs(std::fabs(v.x) - 3.75f) < 1e-3f ||
                  std::fabs(std::fabs(v.y) - 3.75f) < 1e-3f);
      // Every wall vertex has one and the same coordinate, that of the face point x = 0.875 * 7.5
      // - 3.75 = 2.8125, y = 3.75.
      EXPECT_EQ(v.s, 0.875f);
      EXPECT_EQ(v.t, 1.0f);
    }
  }
}

TEST_F(TileSlabTest, LeavesTheLastWallNormalAndCoordinateAndItsTextureBound) {
  // Start from values that differ from the expected ones, so that only the list can have set them.
  glTexCoord2f(0.25f, 0.5f);
  glNormal3f(0, 0, 1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glCallList(list_);
  GLfloat normal[4] = {};
  glGetFloatv(GL_CURRENT_NORMAL, normal);
  EXPECT_EQ(normal[0], 0.0f);
  EXPECT_EQ(normal[1], -1.0f);
  EXPECT_EQ(normal[2], 0.0f);
  const auto coordinate = Floats4(GL_CURRENT_TEXTURE_COORDS);
  EXPECT_EQ(coordinate[0], 0.875f);
  EXPECT_EQ(coordinate[1], 1.0f);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), texture_) << "the list binds the tile texture";
}

TEST_F(TileSlabTest, DrawTileLeavesTheModelviewAsItFoundIt) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // With a matrix other than identity, a DrawTile that ended by resetting the matrix would be
  // noticed too.
  glTranslatef(0, 0, -50);
  const auto before = Matrix(GL_MODELVIEW_MATRIX);
  FlyingTile tile;
  tile.x = 5;
  tile.angle = 33;
  DrawTile(tile, list_);
  EXPECT_EQ(Matrix(GL_MODELVIEW_MATRIX), before);
  const auto colour = Floats4(GL_CURRENT_COLOR);
  EXPECT_FLOAT_EQ(colour[3], tile.alpha) << "the tile's colour stays current";
}

}  // namespace
