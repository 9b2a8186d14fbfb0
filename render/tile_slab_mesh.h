// The tile slab: a 7.5 x 7.5 plate, 1.5 thick, compiled once into a display
// list that every tile calls under its own transform and colour.
#pragma once

#include "render/gl_headers.h"

constexpr float kSlabHalfSize = 3.75f;
constexpr float kSlabDepth = 1.5f;
constexpr int kSlabGridCells = 8;

// Compiles the slab into a new display list and returns its name. The list
// binds `tileTextureName`, so that texture must already exist (0, the
// default texture, draws the slab without its picture).
GLuint BuildTileSlabList(GLuint tileTextureName);
