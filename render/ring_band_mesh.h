// The ring band: a short, wide cylinder wall of radius 75 and width 1.5,
// textured with the streak and drawn unlit, compiled once into a display list.
#pragma once

#include "render/gl_headers.h"

// The band's shape. The frame's saving on unlit facets reasons from these
// too, so the list and that reasoning cannot drift apart.
constexpr double kRingBandRadius = 75.0;
constexpr double kRingBandWidth = 1.5;
constexpr int kRingBandSlices = 50;
constexpr int kRingBandStacks = 2;
// How far the band's axis stands from the eye.
constexpr float kRingAxisOffset = 10.0f;

struct RingBandMesh {
  GLUquadric* ringQuadric = nullptr;
  GLuint ringBandList = 0;
};

// A point of the band and its texture coordinate s, in the frame the list
// is called under.
struct BandVertex {
  double x, y, z, s;
};

// Where the list draws slice boundary `boundary` (0 to kRingBandSlices), at
// `along` units across the band's width (0 to kRingBandWidth). Worked out
// without GL; the GL tests hold it to what the quadric sends.
BandVertex RingBandVertex(int boundary, double along);

// Creates the quadric and compiles the band into a new list that binds
// `ringTextureName`. Without a quadric (memory exhausted) the list holds the
// band's state changes but no band.
RingBandMesh BuildRingBandList(GLuint ringTextureName);

// Deletes the quadric, if any; the list is the caller's to delete.
void ReleaseRingQuadric(RingBandMesh& mesh);
