#include "host/headless/headless_host.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/headless/egl_surface.h"
#include "host/headless/png_file.h"
#include "host/linux/frame_loop.h"
#include "host/linux/host_messages.h"
#include "host/linux/host_seed.h"
#include "host/linux/stop_signals.h"
#include "host/linux/thread_budget.h"
#include "scene/scene.h"

namespace {

// The virtual clock, in microseconds: it jumps to each deadline.
std::int64_t virtualNowUs = 0;

std::int64_t VirtualClockUs() { return virtualNowUs; }
std::uint32_t VirtualTick() { return static_cast<std::uint32_t>(virtualNowUs / 1000); }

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

// Whether `name` is one FramePath gives, as written before it is complete:
// frame-NNNN.png.partial, four digits or more.
bool IsPartialFrameName(const std::string& name) {
  const std::string prefix = "frame-";
  const std::string suffix = PartialPathOf(".png");
  if (name.size() < prefix.size() + 4 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const auto digits = name.begin() + static_cast<std::ptrdiff_t>(prefix.size());
  return std::all_of(digits, name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A render killed while it wrote a frame (SIGKILL leaves no chance to clean
// up) leaves that frame's partial file behind. A new render into the folder
// removes those of its own naming first and leaves everything else alone.
void RemoveStalePartialFrames(const std::string& dir) {
  std::error_code fault;
  for (std::filesystem::directory_iterator entry(dir, fault), end; !fault && entry != end;
       entry.increment(fault)) {
    std::error_code ignored;
    if (entry->symlink_status(ignored).type() == std::filesystem::file_type::directory ||
        !IsPartialFrameName(entry->path().filename().string())) {
      continue;
    }
    // One that cannot go is replaced when its frame is written.
    std::filesystem::remove(entry->path(), ignored);
  }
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

// The render as the frame loop drives it: frames to PNG files.
struct HeadlessRender {
  const CommandLine* line = nullptr;
  HeadlessSurface surface;
  int written = 0;
};

int OpenRender(void* context, HostCapabilities&) {
  auto& render = *static_cast<HeadlessRender*>(context);
  const CommandLine& line = *render.line;
  // Each frame's name goes there: none is drawn for a closed one.
  if (!FlushStandardOutput()) return 1;
  // The driver can hang (one short of the threads it asked for waits for
  // ever), and a stop must end a render all the same: half a second after
  // the signal it ends by it, the frame being written removed.
  InstallStopDeadline();
  // A file size limit (ulimit -f) would end the render by SIGXFSZ in the
  // middle of a frame, its partial file left; ignored, the write fails with
  // EFBIG and the frame is given up with one line, as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  std::error_code fault;
  std::filesystem::create_directories(line.outDir, fault);
  if (fault || !std::filesystem::is_directory(line.outDir)) {
    return Fail("cannot make the output folder " + line.outDir + ": " +
                (fault ? fault.message() : "a file of that name is in the way"));
  }
  RemoveStalePartialFrames(line.outDir);
  // The budget, as the windowed hosts take it: the PNG encoder, not the
  // rasterizer, sets the pace here, and a thread per core reserves a stack
  // and a heap each, enough under an address-space limit for the driver to
  // fail (or crash) at 64x64.
  ChooseRasterizerThreads(line.width, line.height);
  std::string error;
  if (!OpenHeadlessSurface(line.width, line.height, render.surface, error)) return Fail(error);
  virtualNowUs = 0;
  return 0;
}

HostEvents WaitForVirtualDeadline(void*, std::int64_t deadlineUs) {
  if (deadlineUs != kPollOnly && deadlineUs != kNoDeadline && deadlineUs > virtualNowUs) {
    virtualNowUs = deadlineUs;
  }
  return HostEvents{};
}

// A stop ends the render between bands: the frame being written is given
// up and its partial file removed; frames already written stay.
int WriteFrame(void* context) {
  auto& render = *static_cast<HeadlessRender*>(context);
  const int width = render.surface.width;
  const int height = render.surface.height;
  const PngRowBands readBand = [width, height](int top, int rows, unsigned char* rgb) {
    return ReadBandTopFirst(width, height, top, rows, rgb);
  };
  const std::string path = FramePath(render.line->outDir, render.written);
  std::string error;
  RemoveOnStopDeadline(PartialPathOf(path).c_str());
  const bool written = WritePngFile(path, width, height, BandRows(width), readBand, error);
  RemoveOnStopDeadline(nullptr);
  if (!written) return StopSignalReceived() != 0 ? 0 : Fail(error);
  ++render.written;
  std::printf("%s\n", path.c_str());
  return FlushStandardOutput() ? 0 : 1;
}

void CloseRender(void* context) {
  CloseHeadlessSurface(static_cast<HeadlessRender*>(context)->surface);
}

void RenderSize(void* context, int& width, int& height) {
  const HeadlessSurface& surface = static_cast<HeadlessRender*>(context)->surface;
  width = surface.width;
  height = surface.height;
}

}  // namespace

int RunHeadlessRender(const CommandLine& line) {
  static const HostOperations operations = {
      OpenRender,              // open
      WaitForVirtualDeadline,  // waitForEvents
      WriteFrame,              // present
      nullptr,                 // presentBoxes
      CloseRender,             // close
      RenderSize,              // size
      VirtualClockUs,          // clockUs
      EglContextIsCurrent,     // contextIsCurrent
      false,                   // windowSystemClient
  };
  HeadlessRender render;
  render.line = &line;
  return RunFrameLoop(operations, &render, LoopSettingsFor(line));
}

int RunPrintState(const CommandLine& line) {
  if (!FlushStandardOutput()) return 1;
  HeadlessSurface surface;
  std::string error;
  // The state does not depend on the surface size; a small one is enough,
  // and so are the rasterizer threads the budget gives it, not one per core.
  ChooseRasterizerThreads(64, 64);
  if (!OpenHeadlessSurface(64, 64, surface, error)) return Fail(error);
  virtualNowUs = 0;
  SetUpHostScene(SaverSeed(line.seed, 0), 64, 64, VirtualTick, EglContextIsCurrent);
  // A line at a time, so that the first write that fails (a reader gone,
  // SIGPIPE ignored) ends the run instead of every step after it.
  PrintState(stdout, 0);
  bool written = FlushStandardOutput();
  for (int step = 1; written && step <= line.steps; ++step) {
    virtualNowUs += static_cast<std::int64_t>(line.frameMs) * 1000;
    SceneFrame();
    PrintState(stdout, step);
    written = FlushStandardOutput();
  }
  TearDownHostScene();
  CloseHeadlessSurface(surface);
  return written ? 0 : 1;
}
