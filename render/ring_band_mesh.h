// The ring band: a short, wide cylinder wall of radius 75 and width 1.5,
// textured with the streak and drawn unlit, compiled once into a display list.
#pragma once

#include "render/gl_headers.h"

struct RingBandMesh {
  GLUquadric* ringQuadric = nullptr;
  GLuint ringBandList = 0;
};

// Creates the quadric and compiles the band into a new list that binds
// `ringTextureName`. Without a quadric (memory exhausted) the list holds the
// band's state changes but no band.
RingBandMesh BuildRingBandList(GLuint ringTextureName);

// Deletes the quadric, if any; the list is the caller's to delete.
void ReleaseRingQuadric(RingBandMesh& mesh);
