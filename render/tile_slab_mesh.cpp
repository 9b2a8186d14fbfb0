#include "render/tile_slab_mesh.h"

namespace {

// Grid and texture coordinates are multiples of 1/16: exact in floats.
float GridCoordinate(int n) { return static_cast<float>(n) * 0.9375f - kSlabHalfSize; }
float TextureCoordinate(int n) { return static_cast<float>(n) * 0.125f; }

void EmitCorner(int i, int j, float z) {
  glTexCoord2f(TextureCoordinate(i), TextureCoordinate(j));
  glVertex3f(GridCoordinate(i), GridCoordinate(j), z);
}

// One 8 x 8 face layer. The counter-clockwise order faces +z, the clockwise
// one faces -z; both map the picture the same way in x and y.
void EmitFaceLayer(float z, bool counterClockwise) {
  for (int j = 0; j < kSlabGridCells; ++j) {
    for (int i = 0; i < kSlabGridCells; ++i) {
      if (counterClockwise) {
        EmitCorner(i, j, z);
        EmitCorner(i + 1, j, z);
        EmitCorner(i + 1, j + 1, z);
        EmitCorner(i, j + 1, z);
      } else {
        EmitCorner(i, j + 1, z);
        EmitCorner(i + 1, j + 1, z);
        EmitCorner(i + 1, j, z);
        EmitCorner(i, j, z);
      }
    }
  }
}

// A point on a side wall: `along` runs the wall's length, `back` is true at
// the back face's depth.
using WallPoint = void (*)(float along, bool back);

void LeftWallPoint(float along, bool back) {
  glVertex3f(-kSlabHalfSize, along, back ? -kSlabDepth : 0.0f);
}
void RightWallPoint(float along, bool back) {
  glVertex3f(kSlabHalfSize, along, back ? -kSlabDepth : 0.0f);
}
void TopWallPoint(float along, bool back) {
  glVertex3f(along, kSlabHalfSize, back ? -kSlabDepth : 0.0f);
}
void BottomWallPoint(float along, bool back) {
  glVertex3f(along, -kSlabHalfSize, back ? -kSlabDepth : 0.0f);
}

// Eight strips, each an outward quad and at once its inward twin. `first`
// and `second` are the strip's two grid lines in the outward winding.
void EmitWall(WallPoint point, bool outwardRunsForward) {
  for (int k = 0; k < kSlabGridCells; ++k) {
    const float first = GridCoordinate(outwardRunsForward ? k : k + 1);
    const float second = GridCoordinate(outwardRunsForward ? k + 1 : k);
    point(first, true);
    point(first, false);
    point(second, false);
    point(second, true);
    point(second, true);
    point(second, false);
    point(first, false);
    point(first, true);
  }
}

}  // namespace

GLuint BuildTileSlabList(GLuint tileTextureName) {
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glBindTexture(GL_TEXTURE_2D, tileTextureName);
  glBegin(GL_QUADS);
  // Each face is two layers 0.001 apart, one facing out of the plate and one
  // into it, so that a tumbling tile shows its picture from either side under
  // back-face culling. The inner layers keep their side's outward normal.
  glNormal3f(0.0f, 0.0f, 1.0f);
  EmitFaceLayer(0.0f, true);
  EmitFaceLayer(-0.001f, false);
  glNormal3f(0.0f, 0.0f, -1.0f);
  EmitFaceLayer(-1.501f, false);
  EmitFaceLayer(-kSlabDepth, true);
  // The walls carry no texture coordinate of their own: they take the last
  // one of the back layer, (0.875, 1).
  glNormal3f(-1.0f, 0.0f, 0.0f);
  EmitWall(LeftWallPoint, true);
  glNormal3f(1.0f, 0.0f, 0.0f);
  EmitWall(RightWallPoint, false);
  glNormal3f(0.0f, 1.0f, 0.0f);
  EmitWall(TopWallPoint, true);
  glNormal3f(0.0f, -1.0f, 0.0f);
  EmitWall(BottomWallPoint, false);
  glEnd();
  glEndList();
  return list;
}
