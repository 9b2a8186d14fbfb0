#include "scene/scene.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "render/tile_slab_mesh.h"
#include "resources/resource_ids.h"

namespace {

SceneState scene;
bool savingsEnabled = true;

constexpr double kFieldOfViewDegrees = 45.0;
// How far the tiles' field stands in front of the eye.
constexpr double kCameraZ = -50.0;

void SetUpLighting() {
  const GLfloat ambient[] = {0.1f, 0.1f, 0.1f, 0.3f};
  const GLfloat diffuse[] = {0.6f, 0.6f, 0.6f, 0.5f};
  const GLfloat specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
  // Given under the identity modelview of a fresh context: the light starts
  // at the eye. Every frame moves it in front of the tiles.
  const GLfloat position[] = {0.0f, 0.0f, 0.0f, 1.0f};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glEnable(GL_LIGHT0);

  // Each object's current colour, alpha included, becomes its front ambient
  // and diffuse material.
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  glColor3f(1.0f, 1.0f, 1.0f);
  const GLfloat materialSpecular[] = {1.0f, 1.0f, 1.0f, 1.0f};
  glMaterialfv(GL_FRONT, GL_SPECULAR, materialSpecular);
  glMateriali(GL_FRONT, GL_SHININESS, 128);
}

void PositionLightForFrame() {
  // Under the camera matrix: the light stands at z = -30 in eye space,
  // between the viewer and the tiles.
  const GLfloat position[] = {0.0f, 0.0f, 20.0f, 1.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, position);
}

// The farthest any point of a band is seen from, divided by the squared
// cosine of the steepest view onto its wall: the smallest the band's width
// can look, which sets the coarsest level its texture is sampled at.
double BandFarthestView() {
  const double farRadius = kRingBandRadius + kRingAxisOffset;
  const double nearRadius = kRingBandRadius - kRingAxisOffset;
  const double shift = kRingSlotShift;
  const double cosineSquared = nearRadius * nearRadius / (nearRadius * nearRadius + shift * shift);
  return std::sqrt(farRadius * farRadius + shift * shift) / cosineSquared;
}

void FitSceneToSurface(int width, int height) {
  SurfaceFit& fit = scene.surfaceFit;
  GLfloat projection[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  std::copy(projection, projection + 16, fit.projection.begin());
  fit.width = width;
  fit.height = height;
  GLint depthBits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  scene.surfaceHasDepth = depthBits != 0;
  fit.active = depthBits == 0 && !fit.facets.empty();
  const double halfView = kFieldOfViewDegrees * 3.14159265358979323846 / 360.0;
  const double focalPixels = height / (2.0 * std::tan(halfView));
  const int level = CoarsestBandLevel(fit.reach, focalPixels, BandFarthestView());
  fit.reachedPoints = ReachedBandPoints(fit.facets, fit.reach, level);
}

// Without the saving every ring may draw anywhere on the viewport; with it
// each ring is scissored to where its lit facets can land, or skipped.
bool RingsScissored() { return savingsEnabled && scene.surfaceFit.active; }

void FitRingBoxes() {
  const SurfaceFit& saving = scene.surfaceFit;
  for (int slot = 0; slot < kRingCount; ++slot) {
    const OrbitRing& ring = scene.sceneRings[static_cast<std::size_t>(slot)];
    WindowBox& box = scene.ringBoxes[static_cast<std::size_t>(slot)];
    box = WindowBox{0, 0, saving.width, saving.height};
    if (!RingsScissored()) continue;
    const Matrix4 clip = MultiplyMatrices(saving.projection, RingFrameMatrix(slot, ring));
    box = BandWindowBox(clip, saving.reachedPoints, saving.width, saving.height);
  }
}

void DrawRings() {
  const bool scissored = RingsScissored();
  if (scissored) glEnable(GL_SCISSOR_TEST);
  for (int slot = 0; slot < kRingCount; ++slot) {
    const WindowBox& box = scene.ringBoxes[static_cast<std::size_t>(slot)];
    if (scissored) {
      if (IsEmptyBox(box)) continue;
      glScissor(box.x, box.y, box.width, box.height);
    }
    PlaceRingSlot(slot);
    DrawRing(scene.sceneRings[static_cast<std::size_t>(slot)], scene.ringBand.ringBandList);
  }
  if (scissored) glDisable(GL_SCISSOR_TEST);
}

// The slab is convex, so its fragments all land within its corners' box.
const std::vector<ModelPoint>& SlabCorners() {
  static const std::vector<ModelPoint> corners = [] {
    std::vector<ModelPoint> points;
    for (double x : {-kSlabHalfSize, kSlabHalfSize}) {
      for (double y : {-kSlabHalfSize, kSlabHalfSize}) {
        for (double z : {0.0, -static_cast<double>(kSlabDepth)}) points.push_back({x, y, z});
      }
    }
    return points;
  }();
  return corners;
}

// Where DrawTile's slab stands in the eye's frame: the camera offset, the
// tile's place, its tumble.
Matrix4 TileEyeMatrix(const FlyingTile& tile) {
  const bool aboutX = tile.heading == HeadingUp || tile.heading == HeadingDown;
  Matrix4 eye = RotationMatrix(tile.angle, aboutX ? 1.0 : 0.0, aboutX ? 0.0 : 1.0, 0.0);
  eye[12] = tile.x;
  eye[13] = tile.y;
  eye[14] = static_cast<double>(tile.z) + kCameraZ;
  return eye;
}

void DrawTiles() {
  for (const FlyingTile& tile : scene.sceneTiles) DrawTile(tile, scene.tileSlabList);
}

// Before anything is cleared or drawn: a host that keeps its back buffer
// clears these boxes too.
void FindDrawnBoxes() {
  FitRingBoxes();
  DrawnBoxes& drawn = scene.drawnBoxes;
  drawn = DrawnBoxes{};
  const SurfaceFit& surface = scene.surfaceFit;
  for (int i = 0; i < kTileCount; ++i) {
    const Matrix4 clip = MultiplyMatrices(
        surface.projection, TileEyeMatrix(scene.sceneTiles[static_cast<std::size_t>(i)]));
    AddDrawnBox(drawn, BandWindowBox(clip, SlabCorners(), surface.width, surface.height));
  }
  for (const WindowBox& box : scene.ringBoxes) AddDrawnBox(drawn, box);
  MergeDrawnBoxes(drawn);
}

// Black window-aligned rectangles, drawn unblended under a projection of
// whole pixels, and flushed as a pass of their own: Mesa's software
// rasterizer fills a pass of nothing but such rectangles row by row and
// skips every other part of the surface, where among the frame's triangles,
// or as scissored clears, it shades them block by block. A rectangle's
// corners are whole pixels, so it covers exactly its box.
void FillBoxesBlack(const DrawnBoxes& boxes, int width, int height) {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
  glBegin(GL_QUADS);
  for (int i = 0; i < boxes.count; ++i) {
    const WindowBox& box = boxes.boxes[static_cast<std::size_t>(i)];
    glVertex2i(box.x, box.y);
    glVertex2i(box.x + box.width, box.y);
    glVertex2i(box.x + box.width, box.y + box.height);
    glVertex2i(box.x, box.y + box.height);
  }
  glEnd();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glEnable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glFlush();
}

void ClearFrame(const DrawnBoxes* previous) {
  if (previous == nullptr) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return;
  }
  DrawnBoxes boxes = *previous;
  AddDrawnBoxes(boxes, scene.drawnBoxes);
  MergeDrawnBoxes(boxes);
  // Rectangles leave a depth buffer as it was: a surface with one has its
  // boxes cleared.
  if (!scene.surfaceHasDepth) {
    FillBoxesBlack(boxes, scene.surfaceFit.width, scene.surfaceFit.height);
    return;
  }
  glEnable(GL_SCISSOR_TEST);
  for (int i = 0; i < boxes.count; ++i) {
    const WindowBox& box = boxes.boxes[static_cast<std::size_t>(i)];
    glScissor(box.x, box.y, box.width, box.height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

void StepAnimation() {
  ++scene.animationSteps;
  for (OrbitRing& ring : scene.sceneRings) StepRing(ring);
  bool anyRespawned = false;
  for (FlyingTile& tile : scene.sceneTiles) {
    if (StepTile(tile)) anyRespawned = true;
  }
  // Depth changes only at respawn, so the order holds unless a tile re-entered.
  if (anyRespawned) SortTilesByDepth(scene.sceneTiles);
}

}  // namespace

void SceneSetup(bool acceleratedFormat, std::optional<std::uint32_t> seed) {
  StartAnimationClock(scene.clock);
  glClearDepth(1.0);
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glFrontFace(GL_CCW);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_LIGHTING);
  // The clear alpha of 1 is what makes the blend below additive.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  SetUpLighting();

  // A picture that fails to load leaves its texture without a name; the
  // lists then bind texture 0 and those surfaces draw in their own colour.
  LoadBitmapTexture(scene.tileTexture, IDB_TILE_EMBLEM);
  ApplyTextureParameters(scene.tileTexture, GL_REPEAT, acceleratedFormat);
  scene.tileSlabList = BuildTileSlabList(scene.tileTexture.textureName);
  LoadBitmapTexture(scene.ringTexture, IDB_RING_STREAK);
  ApplyTextureParameters(scene.ringTexture, GL_CLAMP, acceleratedFormat);
  // Both lists are compiled, not run: nothing in them takes effect here.
  scene.ringBand = BuildRingBandList(scene.ringTexture.textureName);
  scene.surfaceFit = SurfaceFit{};
  scene.surfaceFit.reach = MeasureStreakReach(scene.ringTexture, acceleratedFormat);
  // Without a quadric the list draws no band, and there is nothing to save.
  if (scene.ringBand.ringQuadric != nullptr) scene.surfaceFit.facets = RingBandFacets();

  // With the buffer cleared to alpha 1, the destination factor GL_DST_ALPHA
  // stays 1 (source alpha squared plus 1, clamped), whether or not the
  // surface keeps alpha: every fragment adds its colour times its alpha.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_DST_ALPHA);

  // Every random draw of the set-up comes after the seed: the ten tiles, then
  // the ring spins in slot order, then the ring shuffle.
  SceneRandomSeed(seed ? *seed : static_cast<std::uint32_t>(std::time(nullptr)));
  for (FlyingTile& tile : scene.sceneTiles) RespawnTile(tile);
  SortTilesByDepth(scene.sceneTiles);
  for (int slot = 0; slot < kRingCount; ++slot) {
    OrbitRing& ring = scene.sceneRings[static_cast<std::size_t>(slot)];
    RandomizeRingSpin(ring);
    ring.red = kRingColours[slot].red;
    ring.green = kRingColours[slot].green;
    ring.blue = kRingColours[slot].blue;
  }
  // What the shuffle changes on screen is which colour shows in which placement.
  ShuffleRings(scene.sceneRings);
}

void SceneResize(int width, int height) {
  if (height == 0) height = 1;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(kFieldOfViewDegrees, static_cast<double>(width) / static_cast<double>(height), 1.0,
                 200.0);
  FitSceneToSurface(width, height);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void SceneFrame(const DrawnBoxes* previous) {
  FindDrawnBoxes();
  ClearFrame(previous);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, static_cast<float>(kCameraZ));
  PositionLightForFrame();
  DrawTiles();
  DrawRings();
  // A frame shows the state from before its own step.
  if (AnimationStepDue(scene.clock)) StepAnimation();
  glFlush();
}

void SceneTeardown() {
  ReleaseRingQuadric(scene.ringBand);
  glDeleteLists(scene.tileSlabList, 1);
  glDeleteLists(scene.ringBand.ringBandList, 1);
  scene.tileSlabList = 0;
  scene.ringBand.ringBandList = 0;
}

void SetSceneSavingsForTests(bool enabled) { savingsEnabled = enabled; }

const SceneState& CurrentScene() { return scene; }
