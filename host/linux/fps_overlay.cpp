#include "host/linux/fps_overlay.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// resources/art/overlay-font.pgm, embedded by the build.
extern const unsigned char kOverlayFontPgm[];
extern const std::size_t kOverlayFontPgmSize;

namespace {

// The font's grid, as resources/make_artwork.py draws it: character c in
// the 8 x 16 cell at column c % 16, row c / 16 of a 128 x 128 atlas, its
// glyph the top-left 5 x 9 of the cell with the baseline two rows above the
// bottom.
constexpr char kFontHeader[] = "P5\n128 128\n255\n";
constexpr int kAtlasSize = 128;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 9;
// In font pixels: a glyph and a blank column; a glyph and two blank rows.
constexpr int kAdvance = 6;
constexpr int kLinePitch = 11;
// In font pixels: from the surface's corner to the backing, and from the
// backing's edge to the text.
constexpr int kMargin = 2;
constexpr int kPadding = 2;
constexpr GLfloat kBackingAlpha = 0.6f;

// Screen pixels per font pixel: whole, so every font pixel is the same
// square, and large enough for a line of at least 1/40 of the height and
// never under 16 pixels.
int OverlayScale(int height) {
  const int line = std::max(16, (height + 39) / 40);
  return (line + kLinePitch - 1) / kLinePitch;
}

void CountFrame(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps) {
  ++overlay.framesInWindow;
  const std::uint32_t elapsed = nowMs - overlay.windowStartMs;
  if (elapsed < 1000) return;
  const double seconds = elapsed / 1000.0;
  std::snprintf(overlay.lines[0], sizeof overlay.lines[0], "FPS:   %.1f",
                overlay.framesInWindow / seconds);
  std::snprintf(overlay.lines[1], sizeof overlay.lines[1], "Steps: %.1f",
                static_cast<double>(steps - overlay.stepsAtWindowStart) / seconds);
  overlay.windowStartMs = nowMs;
  overlay.framesInWindow = 0;
  overlay.stepsAtWindowStart = steps;
}

void Rectangle(int x0, int y0, int x1, int y1) {
  glVertex2i(x0, y0);
  glVertex2i(x1, y0);
  glVertex2i(x1, y1);
  glVertex2i(x0, y1);
}

// One line of glyphs from (x, y), the bottom of its descenders, in quads
// already begun.
void DrawLine(const char* text, int x, int y, int scale) {
  constexpr GLfloat kTexel = 1.0f / kAtlasSize;
  for (const char* c = text; *c != '\0'; ++c, x += kAdvance * scale) {
    const auto code = static_cast<unsigned char>(*c);
    if (code <= ' ' || code >= 127) continue;
    // The atlas is uploaded top row first, so t grows downward.
    const GLfloat s0 = (code % 16) * kCellWidth * kTexel;
    const GLfloat t0 = (code / 16) * kCellHeight * kTexel;
    const GLfloat s1 = s0 + kGlyphWidth * kTexel;
    const GLfloat t1 = t0 + kGlyphHeight * kTexel;
    const int x1 = x + kGlyphWidth * scale;
    const int y1 = y + kGlyphHeight * scale;
    glTexCoord2f(s0, t1);
    glVertex2i(x, y);
    glTexCoord2f(s1, t1);
    glVertex2i(x1, y);
    glTexCoord2f(s1, t0);
    glVertex2i(x1, y1);
    glTexCoord2f(s0, t0);
    glVertex2i(x, y1);
  }
}

// Pixel coordinates with the origin at the bottom left, and nothing of the
// scene's state that would change the overlay's colours: no lighting, depth,
// culling, fog or clipping, and normal blending where the scene adds light.
void SetOverlayState(int width, int height) {
  for (GLenum cap :
       {GL_LIGHTING, GL_DEPTH_TEST, GL_CULL_FACE, GL_FOG, GL_ALPHA_TEST, GL_SCISSOR_TEST,
        GL_STENCIL_TEST, GL_COLOR_MATERIAL, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T}) {
    glDisable(cap);
  }
  glViewport(0, 0, width, height);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // The texture matrix too: the scene may leave one set for its streaks.
  for (GLenum mode : {GL_TEXTURE, GL_MODELVIEW, GL_PROJECTION}) {
    glMatrixMode(mode);
    glPushMatrix();
    glLoadIdentity();
  }
  glOrtho(0, width, 0, height, -1, 1);
}

void RestoreMatrices() {
  for (GLenum mode : {GL_PROJECTION, GL_MODELVIEW, GL_TEXTURE}) {
    glMatrixMode(mode);
    glPopMatrix();
  }
}

// The backing for lines of up to `columns` characters.
WindowBox BackingBox(int height, int columns) {
  const int scale = OverlayScale(height);
  const int left = kMargin * scale;
  const int bottom = kMargin * scale;
  const int right = left + (kPadding + columns * kAdvance - 1 + kPadding) * scale;
  const int top = bottom + (kPadding + kLinePitch + kGlyphHeight + kPadding) * scale;
  return WindowBox{left, bottom, right - left, top - bottom};
}

}  // namespace

void StartFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps) {
  overlay = FpsOverlay{};
  overlay.windowStartMs = nowMs;
  overlay.stepsAtWindowStart = steps;
  std::snprintf(overlay.lines[0], sizeof overlay.lines[0], "FPS: measuring");
  constexpr std::size_t kHeaderSize = sizeof kFontHeader - 1;
  assert(kOverlayFontPgmSize == kHeaderSize + kAtlasSize * kAtlasSize &&
         std::memcmp(kOverlayFontPgm, kFontHeader, kHeaderSize) == 0 &&
         "the embedded font is the generator's 128 x 128 atlas");
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGenTextures(1, &overlay.fontTexture);
  glBindTexture(GL_TEXTURE_2D, overlay.fontTexture);
  // The font pixels stay square at any scale: no filtering, no mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kAtlasSize, kAtlasSize, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
               kOverlayFontPgm + kHeaderSize);
  glPopClientAttrib();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

WindowBox FpsOverlayReach(int height) {
  return BackingBox(height, static_cast<int>(sizeof FpsOverlay{}.lines[0]) - 1);
}

void DrawFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps, int width,
                    int height) {
  CountFrame(overlay, nowMs, steps);
  if (overlay.fontTexture == 0) return;
  const int scale = OverlayScale(height);
  const int columns =
      static_cast<int>(std::max(std::strlen(overlay.lines[0]), std::strlen(overlay.lines[1])));
  const WindowBox backing = BackingBox(height, columns);
  const int left = backing.x;
  const int bottom = backing.y;
  const int textLeft = left + kPadding * scale;
  const int textBottom = bottom + kPadding * scale;
  const int right = left + backing.width;
  const int top = bottom + backing.height;
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  SetOverlayState(width, height);
  glDisable(GL_TEXTURE_2D);
  glColor4f(0.0f, 0.0f, 0.0f, kBackingAlpha);
  glBegin(GL_QUADS);
  Rectangle(left, bottom, right, top);
  glEnd();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, overlay.fontTexture);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glBegin(GL_QUADS);
  // The frames line above the steps line.
  DrawLine(overlay.lines[0], textLeft, textBottom + kLinePitch * scale, scale);
  DrawLine(overlay.lines[1], textLeft, textBottom, scale);
  glEnd();
  RestoreMatrices();
  glPopAttrib();
}

void StopFpsOverlay(FpsOverlay& overlay) {
  if (overlay.fontTexture != 0) glDeleteTextures(1, &overlay.fontTexture);
  overlay.fontTexture = 0;
}
