#include "scene/orbit_rings.h"

#include <cassert>
#include <cmath>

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

namespace {

// The shift along the ring frame's y that places a slot.
float SlotShift(int slot) {
  switch (slot % 3) {
    case 1:
      return kRingSlotShift;
    case 2:
      return -kRingSlotShift;
    default:
      return 0.0f;
  }
}

bool SlotIsUpright(int slot) { return slot >= 3; }

constexpr float kRingTurnAxis[3] = {0.0f, 1.0f, 0.0f};

}  // namespace

void PlaceRingSlot(int slot) {
  assert(slot >= 0 && slot < kRingCount && "a ring slot is 0 to 5");
  glLoadIdentity();
  // The camera offset of the tiles is not applied: the rings centre on the eye.
  // Slots 3 to 5 turn the ring frame's +y onto the eye's -x, so their shift
  // along the frame's y moves them along x: slot 4 to the left, 5 to the right.
  if (SlotIsUpright(slot)) glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
  if (SlotShift(slot) != 0.0f) glTranslatef(0.0f, SlotShift(slot), 0.0f);
}

Matrix4 RingFrameMatrix(int slot, const OrbitRing& ring) {
  Matrix4 m = kIdentityMatrix;
  if (SlotIsUpright(slot)) m = MultiplyMatrices(m, RotationMatrix(90.0, 0.0, 0.0, 1.0));
  m[12] += m[4] * SlotShift(slot);
  m[13] += m[5] * SlotShift(slot);
  m[14] += m[6] * SlotShift(slot);
  return MultiplyMatrices(
      m, RotationMatrix(ring.angle, kRingTurnAxis[0], kRingTurnAxis[1], kRingTurnAxis[2]));
}

void DrawRing(const OrbitRing& ring, GLuint ringBandList) {
  glPushMatrix();
  glColor4f(ring.red, ring.green, ring.blue, 1.0f);
  glRotatef(ring.angle, kRingTurnAxis[0], kRingTurnAxis[1], kRingTurnAxis[2]);
  glCallList(ringBandList);
  glPopMatrix();
}
