#include "render/ring_band_mesh.h"

#include <cmath>

BandVertex RingBandVertex(int boundary, double along) {
  // The quadric lays boundary k at 2 pi k / slices round from its +y toward
  // its +x, and facing inwards it runs s from 1 down to 0 on the way.
  const double turn = static_cast<double>(boundary) / kRingBandSlices;
  const double angle = 2.0 * 3.14159265358979323846 * turn;
  const double x = kRingBandRadius * std::sin(angle);
  const double y = kRingBandRadius * std::cos(angle);
  // The list's turn and shift below: (x, y, z) to (x, -z, y - offset).
  return {x, -along, y - kRingAxisOffset, 1.0 - turn};
}

RingBandMesh BuildRingBandList(GLuint ringTextureName) {
  RingBandMesh mesh;
  mesh.ringQuadric = gluNewQuadric();
  if (mesh.ringQuadric != nullptr) {
    gluQuadricDrawStyle(mesh.ringQuadric, GLU_FILL);
    gluQuadricNormals(mesh.ringQuadric, GLU_SMOOTH);
    gluQuadricTexture(mesh.ringQuadric, GL_TRUE);
    // Front faces look at the cylinder's axis: with the eye inside the hoop
    // every facet survives back-face culling.
    gluQuadricOrientation(mesh.ringQuadric, GLU_INSIDE);
  }
  mesh.ringBandList = glGenLists(1);
  glNewList(mesh.ringBandList, GL_COMPILE);
  glDisable(GL_LIGHTING);
  glBindTexture(GL_TEXTURE_2D, ringTextureName);
  glPushMatrix();
  // Carries a quadric point (x, y, z) to (x, -z, y - 10): an upright wall
  // from y = 0 down to y = -1.5, its axis 10 units off on the -z side, so the
  // streak (s near 0.5) lies about 85 units out, in front of the viewer.
  glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
  glTranslatef(0.0f, -kRingAxisOffset, 0.0f);
  if (mesh.ringQuadric != nullptr) {
    gluCylinder(mesh.ringQuadric, kRingBandRadius, kRingBandRadius, kRingBandWidth, kRingBandSlices,
                kRingBandStacks);
  }
  glPopMatrix();
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glEnable(GL_LIGHTING);
  glEndList();
  return mesh;
}

void ReleaseRingQuadric(RingBandMesh& mesh) {
  if (mesh.ringQuadric != nullptr) gluDeleteQuadric(mesh.ringQuadric);
  mesh.ringQuadric = nullptr;
}
