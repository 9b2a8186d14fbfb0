#include "render/ring_band_mesh.h"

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
