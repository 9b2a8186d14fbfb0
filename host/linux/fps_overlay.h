// The --fps lines: frames and animation steps per second, drawn with GL over
// the finished frame, in a bitmap font taken from the X server.
#pragma once

#include <cstdint>

#include "render/gl_headers.h"

struct FpsOverlay {
  GLuint fontLists = 0;  // 0: no font, nothing is drawn
  GLsizei glyphCount = 0;
  GLfloat spaceAdvance = 0;
  std::uint32_t windowStartMs = 0;
  int framesInWindow = 0;
  std::uint64_t stepsAtWindowStart = 0;
  int lineHeight = 0;
  int descent = 0;
  char lines[2][48] = {"", ""};  // frames per second, animation steps per second
};

// Needs the GL context current. Without an X display behind the context,
// or without its core "fixed" font, the overlay stays empty and draws
// nothing.
void StartFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps);

// Counts one frame and draws the two lines at the bottom left of a surface
// of this size. Leaves every GL state as it found it.
void DrawFpsOverlay(FpsOverlay& overlay, std::uint32_t nowMs, std::uint64_t steps, int width,
                    int height);

void StopFpsOverlay(FpsOverlay& overlay);
