// How long the scene takes on real Mesa (llvmpipe here): one whole frame at
// common sizes, and the set-up with its texture uploads and list compiles.
// A benchmark, not a test: run build/kevalo_scene_benchmark.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "host/headless/egl_surface.h"
#include "scene/scene.h"

namespace {

std::uint32_t virtualNow = 0;
std::uint32_t VirtualTick() { return virtualNow; }

void SceneFrameAtSize(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  HeadlessSurface surface;
  std::string error;
  if (!OpenHeadlessSurface(width, height, surface, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetSceneTickSource(VirtualTick);
  SetGlContextQuery(EglContextIsCurrent);
  SceneSetup(true, 7u);
  SceneResize(width, height);
  for (auto _ : state) {
    virtualNow += 40;
    SceneFrame();
    glFinish();  // count the drawing, not just the queueing
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  SceneTeardown();
  CloseHeadlessSurface(surface);
}
BENCHMARK(SceneFrameAtSize)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The frame with and without the saving on unlit band facets (the third
// argument), at the sizes the saving is for. With LP_NUM_THREADS=0 llvmpipe
// rasterises on this thread, so the CPU column is the whole frame's cost.
void SceneFrameWithAndWithoutSaving(benchmark::State& state) {
  SetSceneSavingsForTests(state.range(2) != 0);
  SceneFrameAtSize(state);
  SetSceneSavingsForTests(true);
}
BENCHMARK(SceneFrameWithAndWithoutSaving)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Set-up runs once per context, so each round gets a fresh one (its making
// is not timed).
void SceneSetupOnAFreshContext(benchmark::State& state) {
  SetSceneTickSource(VirtualTick);
  for (auto _ : state) {
    state.PauseTiming();
    HeadlessSurface surface;
    std::string error;
    if (!OpenHeadlessSurface(64, 64, surface, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.ResumeTiming();
    SceneSetup(true, 7u);
    glFinish();
    state.PauseTiming();
    SceneTeardown();
    CloseHeadlessSurface(surface);
    state.ResumeTiming();
  }
}
BENCHMARK(SceneSetupOnAFreshContext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
