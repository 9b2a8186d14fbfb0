// Orbit rings: six huge bands around the viewer, one of each colour, each
// carrying one streak of light that travels as the ring turns.
#pragma once

#include <array>
#include <utility>

#include "render/gl_headers.h"
#include "scene/matrix4.h"
#include "scene/scene_random.h"

struct OrbitRing {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float spinRate = 0.0f;  // whole degrees per animation step, never 0 after set-up
  float angle = 0.0f;     // whole degrees, 0 to 360 inclusive
};

constexpr int kRingCount = 6;
using RingArray = std::array<OrbitRing, kRingCount>;

struct RingColour {
  float red, green, blue;
};

// The colour set-up gives each slot before the shuffle: red, green, blue,
// yellow, magenta, cyan.
extern const RingColour kRingColours[kRingCount];

// Angle then spin from three draws: angle, rate 2 to 6, then an even draw
// turns the rate negative.
template <typename DrawFn>
void RandomizeRingSpinFrom(OrbitRing& ring, DrawFn&& draw) {
  ring.angle = static_cast<float>(draw() % 360);
  ring.spinRate = static_cast<float>(draw() % 5 + 2);
  if (draw() % 2 == 0) ring.spinRate = -ring.spinRate;
}

// Deals the six records to the six slots uniformly, from five draws.
template <typename DrawFn>
void ShuffleRingsFrom(RingArray& rings, DrawFn&& draw) {
  for (int i = 1; i < kRingCount; ++i) {
    const int j = draw() % (i + 1);
    std::swap(rings[static_cast<std::size_t>(i)], rings[static_cast<std::size_t>(j)]);
  }
}

void RandomizeRingSpin(OrbitRing& ring);
void ShuffleRings(RingArray& rings);

// Turns the ring by its rate, keeping the angle within 0 to 360; exactly 0
// and exactly 360 are left as they are.
void StepRing(OrbitRing& ring);

// How far slots 1 and 2 (and 4 and 5) stand off the eye along their axis.
constexpr float kRingSlotShift = 20.0f;

// Loads the placement of `slot` onto a fresh identity modelview: three
// horizontal hoops about the vertical axis through the eye, three upright
// ones about the horizontal axis.
void PlaceRingSlot(int slot);

// Draws the ring with the band list under the current modelview, which it
// leaves as it found it.
void DrawRing(const OrbitRing& ring, GLuint ringBandList);

// The eye-space matrix the band list runs under when PlaceRingSlot and
// DrawRing draw this ring in this slot, worked out without GL.
Matrix4 RingFrameMatrix(int slot, const OrbitRing& ring);
