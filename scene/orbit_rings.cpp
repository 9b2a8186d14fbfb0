#include "scene/orbit_rings.h"

#include <cassert>

const RingColour kRingColours[kRingCount] = {
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
};

void RandomizeRingSpin(OrbitRing& ring) { RandomizeRingSpinFrom(ring, SceneRandomDraw); }

void ShuffleRings(RingArray& rings) { ShuffleRingsFrom(rings, SceneRandomDraw); }

void StepRing(OrbitRing& ring) {
  ring.angle += ring.spinRate;
  // |spinRate| is at most 6, so one correction always suffices.
  if (ring.angle > 360.0f) {
    ring.angle -= 360.0f;
  } else if (ring.angle < 0.0f) {
    ring.angle += 360.0f;
  }
}

void PlaceRingSlot(int slot) {
  assert(slot >= 0 && slot < kRingCount && "a ring slot is 0 to 5");
  glLoadIdentity();
  // The camera offset of the tiles is not applied: the rings centre on the eye.
  // Slots 3 to 5 turn the ring frame's +y onto the eye's -x, so their shift
  // along the frame's y moves them along x: slot 4 to the left, 5 to the right.
  if (slot >= 3) glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
  switch (slot % 3) {
    case 1:
      glTranslatef(0.0f, 20.0f, 0.0f);
      break;
    case 2:
      glTranslatef(0.0f, -20.0f, 0.0f);
      break;
    default:
      break;
  }
}

void DrawRing(const OrbitRing& ring, GLuint ringBandList) {
  glPushMatrix();
  glColor4f(ring.red, ring.green, ring.blue, 1.0f);
  glRotatef(ring.angle, 0.0f, 1.0f, 0.0f);
  glCallList(ringBandList);
  glPopMatrix();
}
