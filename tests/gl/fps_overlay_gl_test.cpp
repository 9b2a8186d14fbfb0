// The --fps overlay drawn by real Mesa over a plain frame: where its text
// and backing land, how tall a line is, and that the scene's GL state
// survives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/headless/egl_surface.h"
#include "host/linux/fps_overlay.h"
#include "render/gl_headers.h"

namespace {

struct Box {
  int left = 1 << 30, bottom = 1 << 30, right = -1, top = -1;  // inclusive
  bool Empty() const { return right < left; }
  void Add(int x, int y) {
    left = std::min(left, x);
    right = std::max(right, x);
    bottom = std::min(bottom, y);
    top = std::max(top, y);
  }
  bool Holds(int x, int y) const { return x >= left && x <= right && y >= bottom && y <= top; }
};

// The GL state a scene could leave behind, read back as numbers.
std::vector<GLfloat> GlState() {
  std::vector<GLfloat> state;
  for (GLenum cap : {GL_BLEND, GL_TEXTURE_2D, GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_FOG,
                     GL_ALPHA_TEST, GL_SCISSOR_TEST}) {
    state.push_back(glIsEnabled(cap));
  }
  for (GLenum name : {GL_BLEND_SRC, GL_BLEND_DST, GL_TEXTURE_BINDING_2D, GL_MATRIX_MODE,
                      GL_TEXTURE_ENV_MODE, GL_UNPACK_ALIGNMENT}) {
    GLint value = 0;
    if (name == GL_TEXTURE_ENV_MODE) {
      glGetTexEnviv(GL_TEXTURE_ENV, name, &value);
    } else {
      glGetIntegerv(name, &value);
    }
    state.push_back(static_cast<GLfloat>(value));
  }
  for (GLenum name : {GL_PROJECTION_MATRIX, GL_MODELVIEW_MATRIX, GL_TEXTURE_MATRIX,
                      GL_CURRENT_COLOR, GL_VIEWPORT}) {
    GLfloat values[16] = {};
    glGetFloatv(name, values);
    state.insert(state.end(), values, values + 16);
  }
  return state;
}

// State unlike the overlay's own: additive blending, a texture of the
// scene's bound, its own matrices and colour.
void SetSceneLikeState(GLuint texture) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glEnable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, 1.5, 0.1, 100.0);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glTranslatef(0.25f, 0.5f, 0.0f);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, -5.0f);
  glColor4f(0.2f, 0.4f, 0.6f, 0.8f);
}

class FpsOverlayTest : public ::testing::Test {
 protected:
  void Open(int width, int height) {
    std::string error;
    ASSERT_TRUE(OpenHeadlessSurface(width, height, surface_, error)) << error;
  }
  void TearDown() override { CloseHeadlessSurface(surface_); }

  std::vector<unsigned char> Frame() const {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(surface_.width) * surface_.height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, surface_.width, surface_.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
  }

  HeadlessSurface surface_;
};

TEST_F(FpsOverlayTest, TwoWhiteLinesOnADimBackingAtTheBottomLeftScaledToTheHeight) {
  struct Case {
    int height;
    int ground;  // grey level of the frame under the overlay
  };
  const Case cases[] = {{360, 255}, {360, 0}, {2160, 255}, {2160, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height) + " over " + std::to_string(c.ground));
    constexpr int kWidth = 640;
    Open(kWidth, c.height);
    GLuint sceneTexture = 0;
    glGenTextures(1, &sceneTexture);
    const GLfloat ground = c.ground / 255.0f;
    glClearColor(ground, ground, ground, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SetSceneLikeState(sceneTexture);
    const std::vector<GLfloat> before = GlState();

    FpsOverlay overlay;
    StartFpsOverlay(overlay, 0, 0);
    EXPECT_EQ(GlState(), before) << "starting the overlay changed the GL state";
    DrawFpsOverlay(overlay, 1000, 25, kWidth, c.height);
    EXPECT_EQ(GlState(), before) << "drawing the overlay changed the GL state";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<unsigned char> rgb = Frame();
    StopFpsOverlay(overlay);
    glDeleteTextures(1, &sceneTexture);
    CloseHeadlessSurface(surface_);

    auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3]; };
    auto grey = [&](int x, int y, int level) {
      const unsigned char* p = at(x, y);
      return p[0] == level && p[1] == level && p[2] == level;
    };
    // What the overlay touched: over white its backing, over black its text.
    Box drawn;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (!grey(x, y, c.ground)) drawn.Add(x, y);
      }
    }
    ASSERT_FALSE(drawn.Empty()) << "nothing was drawn";
    Box text;
    std::vector<bool> textRow(static_cast<std::size_t>(c.height), false);
    int darkBacking = 0;
    for (int y = drawn.bottom; y <= drawn.top; ++y) {
      for (int x = drawn.left; x <= drawn.right; ++x) {
        const unsigned char* p = at(x, y);
        if (grey(x, y, 255)) {
          text.Add(x, y);
          textRow[static_cast<std::size_t>(y)] = true;
        } else if (c.ground == 255) {
          // Every other pixel of the box is the backing, dim enough for
          // white text to read on it.
          ASSERT_LE(std::max({p[0], p[1], p[2]}), 128) << "at " << x << ", " << y;
          ++darkBacking;
        }
      }
    }
    ASSERT_FALSE(text.Empty()) << "no white text";
    if (c.ground == 255) {
      EXPECT_GT(darkBacking, (drawn.right - drawn.left) * (drawn.top - drawn.bottom) / 2);
      EXPECT_TRUE(drawn.left < text.left && drawn.right > text.right &&
                  drawn.bottom < text.bottom && drawn.top > text.top)
          << "the backing does not reach round the text";
    }

    // Two lines of text, the steps line below the frames line; the tops of
    // their capitals are one line apart.
    std::vector<int> lineTops;
    for (int y = c.height - 1; y >= 0; --y) {
      const bool lit = textRow[static_cast<std::size_t>(y)];
      if (lit && (y == c.height - 1 || !textRow[static_cast<std::size_t>(y) + 1])) {
        lineTops.push_back(y);
      }
    }
    ASSERT_EQ(lineTops.size(), 2u);
    const int lineHeight = lineTops[0] - lineTops[1];
    const int least = std::max(16, c.height / 40);
    EXPECT_GE(lineHeight, least);
    EXPECT_LE(lineHeight, least * 3 / 2);

    // All of it in a box at the bottom left a few lines high, no wider than
    // the longest line needs.
    EXPECT_LT(drawn.left, lineHeight);
    EXPECT_LT(drawn.bottom, lineHeight);
    EXPECT_LT(drawn.top, 3 * lineHeight);
    EXPECT_LT(drawn.right, 8 * lineHeight);
    EXPECT_GT(text.right - text.left, 4 * lineHeight) << "the lines are cut short";
  }
}

// A host that clears and shows only the boxes a frame draws in counts on
// the overlay's reach: a pixel of it outside would stay on screen, stale.
TEST_F(FpsOverlayTest, ItsReachHoldsEveryPixelOfTheLongestLines) {
  for (int height : {90, 360, 2160}) {
    SCOPED_TRACE("height " + std::to_string(height));
    constexpr int kWidth = 1600;
    Open(kWidth, height);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    FpsOverlay overlay;
    StartFpsOverlay(overlay, 0, 0);
    for (char* line : overlay.lines) {
      std::fill(line, line + sizeof overlay.lines[0] - 1, '8');
      line[sizeof overlay.lines[0] - 1] = '\0';
    }
    // Within the first second the overlay keeps its lines as they are.
    DrawFpsOverlay(overlay, 0, 0, kWidth, height);
    const std::vector<unsigned char> rgb = Frame();
    StopFpsOverlay(overlay);
    CloseHeadlessSurface(surface_);
    const WindowBox reach = FpsOverlayReach(height);
    ASSERT_LE(reach.x + reach.width, kWidth);
    int touched = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
        ++touched;
        ASSERT_TRUE(x >= reach.x && x < reach.x + reach.width && y >= reach.y &&
                    y < reach.y + reach.height)
            << "the backing reaches " << x << ", " << y;
      }
    }
    EXPECT_GT(touched, reach.width * reach.height / 2);
  }
}

TEST_F(FpsOverlayTest, CountsFramesAndStepsOverEachSecond) {
  Open(64, 64);
  struct Draw {
    std::uint32_t nowMs;
    std::uint64_t steps;
    const char* frames;
    const char* stepRate;
  };
  // From 4294966796 ms, half a second before the millisecond clock wraps.
  constexpr std::uint32_t kStart = 4294966796u;
  const Draw draws[] = {
      {kStart + 500, 12, "FPS: measuring", ""},
      {kStart + 1000, 25, "FPS:   2.0", "Steps: 25.0"},
      {kStart + 1500, 40, "FPS:   2.0", "Steps: 25.0"},
      {kStart + 2000, 50, "FPS:   2.0", "Steps: 25.0"},
      {kStart + 4000, 125, "FPS:   0.5", "Steps: 37.5"},
  };
  FpsOverlay overlay;
  StartFpsOverlay(overlay, kStart, 0);
  for (const Draw& d : draws) {
    DrawFpsOverlay(overlay, d.nowMs, d.steps, 64, 64);
    EXPECT_STREQ(overlay.lines[0], d.frames) << "at " << d.nowMs - kStart << " ms";
    EXPECT_STREQ(overlay.lines[1], d.stepRate) << "at " << d.nowMs - kStart << " ms";
  }
  StopFpsOverlay(overlay);
}

}  // namespace
