// Where a frame drew: a short list of window boxes outside which it left the
// surface as the clear made it. A host whose window system keeps the back
// buffer between presents clears and shows only these boxes of the frame
// before and of this one; everything outside both is black in each.
#pragma once

#include <array>

#include "scene/band_scissor.h"

// Ten tiles, six rings and one more for the host's own overlay, twice over:
// one frame's boxes and the one's before.
constexpr int kMaxDrawnBoxes = 34;

struct DrawnBoxes {
  std::array<WindowBox, kMaxDrawnBoxes> boxes{};
  int count = 0;
};

// Adds `box` unless it holds no pixel; a full list grows its last box to
// cover `box` too, so that no pixel is ever lost.
void AddDrawnBox(DrawnBoxes& list, const WindowBox& box);

// Every box of `more` added to `list`.
void AddDrawnBoxes(DrawnBoxes& list, const DrawnBoxes& more);

// The part of `box` inside a surface of `width` by `height` pixels (empty
// when none is).
WindowBox ClippedToSurface(const WindowBox& box, int width, int height);

// The smallest box holding both.
WindowBox BoundingBox(const WindowBox& a, const WindowBox& b);

// Joins boxes that overlap into the box around them wherever that box is no
// larger than the two apart, so a pixel is cleared and shown about once. The
// list still covers every pixel it covered.
void MergeDrawnBoxes(DrawnBoxes& list);
