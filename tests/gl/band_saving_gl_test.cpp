// The frame leaves undrawn what adds nothing to the additive sum (the band
// facets no lookup carries to a lit texel, and rings whose lit facets are
// out of view). That must change no pixel at any surface size: frames
// drawn with and without the savings are compared row by row.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/headless/egl_surface.h"
#include "scene/scene.h"

namespace {

std::uint32_t virtualNow = 0;
std::uint32_t VirtualTick() { return virtualNow; }

using RowHashes = std::vector<std::size_t>;

RowHashes HashRows(int width, int height) {
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  std::vector<unsigned char> rgb(stride * static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  RowHashes rows;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const char*>(&rgb[stride * static_cast<std::size_t>(y)]);
    rows.push_back(std::hash<std::string_view>{}(std::string_view(row, stride)));
  }
  return rows;
}

// A ring scissored to a box that meets the edge of the view: its streak is
// entering or leaving the picture.
bool StreakAtTheEdge(const WindowBox& box, int width, int height) {
  if (IsEmptyBox(box) || (box.width == width && box.height == height)) return false;
  return box.x == 0 || box.y == 0 || box.x + box.width == width || box.y + box.height == height;
}

struct FrameCase {
  int width, height;
  std::uint32_t seed;
  int frames;  // each one animation step after the last
  int every;   // compare every this many frames, and every frame with a streak at the edge
  // The coarse levels a small surface samples spread the streak round most
  // of the band; from 640x360 up its reach is narrow enough that rings go
  // out of view and streaks cross the edge of the picture.
  bool narrow;
};

struct FrameRun {
  std::vector<int> compared;  // frame numbers
  std::vector<RowHashes> rows;
  int edgeFrames = 0;
  int skippedRings = 0;
  bool active = false;
};

// Draws the case's frames on a fresh surface; with `picked` empty, picks
// the frames to compare, otherwise reads back just those.
FrameRun DrawFrames(const FrameCase& c, bool saving, const std::vector<int>& picked) {
  FrameRun run;
  HeadlessSurface surface;
  std::string error;
  if (!OpenHeadlessSurface(c.width, c.height, surface, error)) {
    ADD_FAILURE() << error;
    return run;
  }
  SetSceneSavingsForTests(saving);
  virtualNow = 1000;
  SceneSetup(true, c.seed);
  SceneResize(c.width, c.height);
  run.active = CurrentScene().surfaceFit.active;
  std::size_t next = 0;
  for (int frame = 0; frame < c.frames; ++frame) {
    // Past the interval every frame, so every frame takes one step.
    virtualNow += 34;
    SceneFrame();
    bool edge = false;
    for (const WindowBox& box : CurrentScene().ringBoxes) {
      if (StreakAtTheEdge(box, c.width, c.height)) edge = true;
      if (IsEmptyBox(box)) ++run.skippedRings;
    }
    run.edgeFrames += edge ? 1 : 0;
    const bool compare = picked.empty() ? (edge || frame % c.every == 0)
                                        : (next < picked.size() && picked[next] == frame);
    if (!compare) continue;
    run.compared.push_back(frame);
    run.rows.push_back(HashRows(c.width, c.height));
    ++next;
  }
  SceneTeardown();
  SetSceneSavingsForTests(true);
  CloseHeadlessSurface(surface);
  return run;
}

TEST(BandSaving, ChangesNoPixelAtAnySizeOrSeed) {
  SetSceneTickSource(VirtualTick);
  // Every ring turns 2 to 6 degrees a step, so each case's run sweeps the
  // streaks into and out of the view. Slots 0 and 3 hold the eye in the
  // plane of their hoop: those rings are seen edge-on in every frame.
  const FrameCase cases[] = {
      {160, 90, 3, 180, 1, false},   {160, 90, 29, 180, 1, false}, {320, 180, 7, 180, 1, false},
      {320, 180, 41, 180, 1, false}, {640, 360, 11, 150, 2, true}, {640, 360, 2026, 150, 2, true},
      {1280, 720, 5, 90, 3, true},   {1920, 1080, 7, 90, 5, true}, {1920, 1080, 17, 60, 5, true},
      {2560, 1600, 23, 40, 4, true}, {3840, 2160, 7, 36, 6, true},
  };
  for (const FrameCase& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " seed " +
                             std::to_string(c.seed);
    const FrameRun saved = DrawFrames(c, true, {});
    ASSERT_TRUE(saved.active) << name << ": no depth buffer here, so the saving applies";
    if (c.narrow) {
      EXPECT_GT(saved.edgeFrames, 0) << name << ": no frame had a streak at the edge of the view";
      EXPECT_GT(saved.skippedRings, 0) << name << ": no ring was out of view";
    }
    const FrameRun full = DrawFrames(c, false, saved.compared);
    ASSERT_EQ(full.compared, saved.compared) << name;
    int differing = 0;
    std::string first;
    for (std::size_t f = 0; f < saved.rows.size(); ++f) {
      const RowHashes& a = saved.rows[f];
      const RowHashes& b = full.rows[f];
      for (std::size_t y = 0; y < a.size(); ++y) {
        if (a[y] == b[y]) continue;
        if (differing++ == 0) {
          first = "frame " + std::to_string(saved.compared[f]) + " row " + std::to_string(y);
        }
        break;
      }
    }
    EXPECT_EQ(differing, 0) << name << ": of " << saved.compared.size()
                            << " frames compared these differ, the first at " << first;
  }
  SetSceneTickSource(nullptr);
}

}  // namespace
