#include "host/headless/headless_host.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/headless/egl_surface.h"
#include "host/headless/png_file.h"
#include "host/linux/host_messages.h"
#include "host/linux/host_seed.h"
#include "host/linux/stop_signals.h"
#include "scene/scene.h"

namespace {

std::uint32_t virtualNow = 0;

std::uint32_t VirtualTick() { return virtualNow; }

// Starts the scene on a fresh surface with the virtual clock at 0.
bool StartScene(const CommandLine& line, int width, int height, HeadlessSurface& surface) {
  std::string error;
  if (!OpenHeadlessSurface(width, height, surface, error)) {
    std::fprintf(stderr, "kevalo3d: %s\n", error.c_str());
    return false;
  }
  virtualNow = 0;
  SetSceneTickSource(VirtualTick);
  SetGlContextQuery(EglContextIsCurrent);
  // Mesa's drivers, software ones included, filter mipmaps well.
  SceneSetup(true, line.seed ? *line.seed : HostSeed(0));
  SceneResize(width, height);
  return true;
}

void StopScene(HeadlessSurface& surface) {
  SceneTeardown();
  CloseHeadlessSurface(surface);
  SetSceneTickSource(nullptr);
}

// About 4 MiB of rows at a time: a frame of any size is read back and
// written without a copy of it in memory.
constexpr std::size_t kBandBytes = 4u << 20;

int BandRows(int width) {
  const std::size_t rows = kBandBytes / (static_cast<std::size_t>(width) * 3);
  return rows < 1 ? 1 : static_cast<int>(rows);
}

// Reads `rows` rows of the frame from row `top` (0 is the top), top row
// first; false once a stop signal has come, to give up the file.
bool ReadBandTopFirst(int width, int height, int top, int rows, unsigned char* rgb) {
  if (StopSignalReceived() != 0) return false;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // GL counts rows from the bottom: the band's lowest row comes first.
  glReadPixels(0, height - top - rows, width, rows, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  for (int row = 0; row < rows / 2; ++row) {
    std::swap_ranges(rgb + stride * static_cast<std::size_t>(row),
                     rgb + stride * static_cast<std::size_t>(row + 1),
                     rgb + stride * static_cast<std::size_t>(rows - 1 - row));
  }
  return true;
}

std::string FramePath(const std::string& dir, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.png", index);
  return (std::filesystem::path(dir) / name).string();
}

void PrintFloat(std::FILE* out, const char* name, float value, bool last = false) {
  std::fprintf(out, "\"%s\":%.9g%s", name, static_cast<double>(value), last ? "" : ",");
}

void PrintState(std::FILE* out, int step) {
  const SceneState& scene = CurrentScene();
  std::fprintf(out, "{\"step\":%d,\"tiles\":[", step);
  for (int i = 0; i < kTileCount; ++i) {
    const FlyingTile& tile = scene.sceneTiles[static_cast<std::size_t>(i)];
    std::fputc('{', out);
    PrintFloat(out, "red", tile.red);
    PrintFloat(out, "green", tile.green);
    PrintFloat(out, "blue", tile.blue);
    PrintFloat(out, "alpha", tile.alpha);
    PrintFloat(out, "angle", tile.angle);
    PrintFloat(out, "spinRate", tile.spinRate);
    PrintFloat(out, "speed", tile.speed);
    PrintFloat(out, "x", tile.x);
    PrintFloat(out, "y", tile.y);
    PrintFloat(out, "z", tile.z);
    std::fprintf(out, "\"heading\":%d}%s", static_cast<int>(tile.heading),
                 i + 1 < kTileCount ? "," : "");
  }
  std::fputs("],\"rings\":[", out);
  for (int i = 0; i < kRingCount; ++i) {
    const OrbitRing& ring = scene.sceneRings[static_cast<std::size_t>(i)];
    std::fputc('{', out);
    PrintFloat(out, "red", ring.red);
    PrintFloat(out, "green", ring.green);
    PrintFloat(out, "blue", ring.blue);
    PrintFloat(out, "spinRate", ring.spinRate);
    PrintFloat(out, "angle", ring.angle, true);
    std::fprintf(out, "}%s", i + 1 < kRingCount ? "," : "");
  }
  std::fputs("]}\n", out);
}

}  // namespace

int RunHeadlessRender(const CommandLine& line) {
  // A stop ends the render between bands: the frame being written is given
  // up and its partial file removed; frames already written stay.
  if (!InstallStopSignals()) return Fail("could not set up signal handling");
  std::error_code fault;
  std::filesystem::create_directories(line.outDir, fault);
  if (fault || !std::filesystem::is_directory(line.outDir)) {
    return Fail("cannot make the output folder " + line.outDir + ": " +
                (fault ? fault.message() : "a file of that name is in the way"));
  }
  HeadlessSurface surface;
  if (!StartScene(line, line.width, line.height, surface)) return 1;
  int status = 0;
  const int width = line.width;
  const int height = line.height;
  const PngRowBands readBand = [width, height](int top, int rows, unsigned char* rgb) {
    return ReadBandTopFirst(width, height, top, rows, rgb);
  };
  for (int frame = 0; frame < line.frames && StopSignalReceived() == 0; ++frame) {
    virtualNow += line.frameMs;
    SceneFrame();
    glFinish();
    const std::string path = FramePath(line.outDir, frame);
    std::string error;
    if (!WritePngFile(path, width, height, BandRows(width), readBand, error)) {
      if (StopSignalReceived() != 0) break;
      std::fprintf(stderr, "kevalo3d: %s\n", error.c_str());
      status = 1;
      break;
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  }
  StopScene(surface);
  return EndByStopSignal(status);
}

int RunPrintState(const CommandLine& line, std::FILE* out) {
  HeadlessSurface surface;
  // The state does not depend on the surface size; a small one is enough.
  if (!StartScene(line, 64, 64, surface)) return 1;
  PrintState(out, 0);
  for (int step = 1; step <= line.steps; ++step) {
    virtualNow += line.frameMs;
    SceneFrame();
    PrintState(out, step);
  }
  std::fflush(out);
  StopScene(surface);
  return 0;
}
