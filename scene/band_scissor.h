// Where on the surface a ring's lit facets can land, for the scissor that
// keeps the rest of its band from being rasterised at all.
#pragma once

#include <vector>

#include "render/band_reach.h"
#include "scene/orbit_rings.h"

// A window-space rectangle in pixels, origin bottom-left; a zero width or
// height holds no pixel.
struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
};

inline bool IsEmptyBox(const WindowBox& box) { return box.width <= 0 || box.height <= 0; }

// The box of the viewport `width` x `height` that holds every fragment of
// the facets whose corners are `points` (in the ring's frame), under
// `clipFromRing`. Empty when they all lie beyond one side of the view
// volume. Facets that reach behind the near plane are cut at it first, as GL
// clips them: projection keeps a facet inside its corners only in front of
// the eye.
WindowBox BandWindowBox(const Matrix4& clipFromRing, const std::vector<ModelPoint>& points,
                        int width, int height);
