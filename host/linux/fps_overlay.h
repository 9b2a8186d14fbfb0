// The --fps lines: frames and animation steps per second, drawn with GL 1.1
// over the finished frame in the saver's own bitmap font, on a dim backing
// at the bottom left. The same on every Linux host.
#pragma once

#include <cstdint>

#include "render/gl_headers.h"
#include "scene/band_scissor.h"

struct FpsOverlay {
  GLuint fontTexture = 0;  // 0: not started, nothing is drawn
  std::uint32_t windowStartMs = 0;
  int framesInWindow = 0;
  std::uint64_t stepsAtWindowStart = 0;
  char lines[2][48] = {"", ""};  // frames per second, animation steps per second
};

// Needs the GL context current.
void StartFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps);

// Counts one frame and draws the two lines at the bottom left of a surface
// of this size. Leaves every GL state as it found it.
void DrawFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps, int width,
                    int height);

// The most of a surface of this height the overlay can cover, whatever its
// lines say: its backing with the longest lines it holds.
WindowBox FpsOverlayReach(int height);

void StopFpsOverlay(FpsOverlay& overlay);
