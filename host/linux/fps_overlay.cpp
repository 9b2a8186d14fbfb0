#include "host/linux/fps_overlay.h"

#if KEVALO_FPS_X_FONT
#include <GL/glx.h>
#endif

#include <cstdio>
#include <initializer_list>

namespace {

constexpr int kFirstGlyph = 32;
constexpr int kGlyphCount = 96;  // printable ASCII

}  // namespace

void StartFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps) {
  overlay = FpsOverlay{};
  overlay.windowStartMs = nowMs;
  overlay.stepsAtWindowStart = steps;
  std::snprintf(overlay.lines[0], sizeof overlay.lines[0], "FPS: measuring");
  overlay.lines[1][0] = '\0';
  // Large enough to read on a 1080p screen, as the other hacks' counters
  // are; "fixed" is on every X server.
#if KEVALO_FPS_X_FONT
  Display* display = glXGetCurrentDisplay();
  if (display == nullptr) return;
  XFontStruct* font = nullptr;
  for (const char* name :
       {"-misc-fixed-bold-r-normal--18-*-*-*-*-*-iso8859-1", "10x20", "9x15bold", "fixed"}) {
    if ((font = XLoadQueryFont(display, name)) != nullptr) break;
  }
  if (font == nullptr) return;
  overlay.fontLists = glGenLists(kGlyphCount);
  overlay.glyphCount = kGlyphCount;
  overlay.spaceAdvance = static_cast<GLfloat>(font->max_bounds.width);
  overlay.lineHeight = font->ascent + font->descent + 2;
  overlay.descent = font->descent;
  glXUseXFont(font->fid, kFirstGlyph, kGlyphCount, static_cast<int>(overlay.fontLists));
  XFreeFont(display, font);
#endif
}

void DrawFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps, int width,
                    int height) {
  ++overlay.framesInWindow;
  const std::uint32_t elapsed = nowMs - overlay.windowStartMs;
  if (elapsed >= 1000) {
    const double seconds = elapsed / 1000.0;
    std::snprintf(overlay.lines[0], sizeof overlay.lines[0], "FPS:   %.1f",
                  overlay.framesInWindow / seconds);
    std::snprintf(overlay.lines[1], sizeof overlay.lines[1], "Steps: %.1f",
                  static_cast<double>(steps - overlay.stepsAtWindowStart) / seconds);
    overlay.windowStartMs = nowMs;
    overlay.framesInWindow = 0;
    overlay.stepsAtWindowStart = steps;
  }
  if (overlay.fontLists == 0) return;
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, width, 0, height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glColor3f(1.0f, 1.0f, 1.0f);
  // Bottom left, the first line above the second.
  for (int line = 0; line < 2; ++line) {
    glRasterPos2i(10, 10 + overlay.descent + (1 - line) * overlay.lineHeight);
    // A blank glyph may come out of the font with no advance: move past
    // spaces by hand.
    for (const char* c = overlay.lines[line]; *c != '\0'; ++c) {
      if (*c == ' ') {
        glBitmap(0, 0, 0, 0, overlay.spaceAdvance, 0, nullptr);
      } else if (*c > ' ' && *c < kFirstGlyph + kGlyphCount) {
        glCallList(overlay.fontLists + static_cast<GLuint>(*c - kFirstGlyph));
      }
    }
  }
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  // The scene expects the modelview matrix mode at every frame.
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}

void StopFpsOverlay(FpsOverlay& overlay) {
  if (overlay.fontLists != 0) glDeleteLists(overlay.fontLists, overlay.glyphCount);
  overlay.fontLists = 0;
}
