// A real Mesa context on a small EGL pbuffer for each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/headless/egl_surface.h"
#include "render/gl_headers.h"

class GlSurfaceTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(OpenHeadlessSurface(kWidth, kHeight, surface_, error)) << error;
  }
  void TearDown() override { CloseHeadlessSurface(surface_); }

  static std::array<GLfloat, 16> Matrix(GLenum which) {
    std::array<GLfloat, 16> m{};
    glGetFloatv(which, m.data());
    return m;
  }

  static std::array<GLfloat, 4> Floats4(GLenum which) {
    std::array<GLfloat, 4> v{};
    glGetFloatv(which, v.data());
    return v;
  }

  // RGB of one pixel of the colour buffer, origin bottom-left.
  static std::array<int, 3> Pixel(int x, int y) {
    unsigned char rgb[3] = {0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
  }

  HeadlessSurface surface_;
};

// One polygon captured in feedback mode: window-space vertices with their
// texture coordinates.
struct FeedbackVertex {
  float x, y, z;
  float s, t;
};
using FeedbackPolygon = std::vector<FeedbackVertex>;

// Runs `draw` in GL_FEEDBACK mode (GL_3D_COLOR_TEXTURE, RGBA) and returns
// the polygons that reached rasterisation.
template <typename Draw>
std::vector<FeedbackPolygon> CapturePolygons(Draw&& draw) {
  std::vector<GLfloat> buffer(1 << 20);
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  const GLint used = glRenderMode(GL_RENDER);
  std::vector<FeedbackPolygon> polygons;
  // Each vertex: x, y, z, then RGBA colour, then s, t, r, q.
  constexpr int kVertexFloats = 3 + 4 + 4;
  for (GLint i = 0; i < used;) {
    const auto token = static_cast<GLint>(buffer[static_cast<std::size_t>(i++)]);
    if (token != GL_POLYGON_TOKEN) {
      ADD_FAILURE() << "unexpected feedback token " << token;
      break;
    }
    const auto count = static_cast<int>(buffer[static_cast<std::size_t>(i++)]);
    FeedbackPolygon polygon;
    for (int v = 0; v < count; ++v) {
      const GLfloat* f = &buffer[static_cast<std::size_t>(i)];
      polygon.push_back({f[0], f[1], f[2], f[7], f[8]});
      i += kVertexFloats;
    }
    polygons.push_back(polygon);
  }
  return polygons;
}

// Feedback splits a quad into two triangles or keeps it whole, by driver;
// counting vertices gives quads either way.
inline std::size_t QuadCount(const std::vector<FeedbackPolygon>& polygons) {
  std::size_t vertices = 0;
  for (const FeedbackPolygon& p : polygons) vertices += p.size() == 3 ? 2 : p.size();
  return vertices / 4;
}
