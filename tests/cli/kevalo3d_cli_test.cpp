#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs kevalo3d with `args` (shell words) and `env` prefixed.
ProgramRun Kevalo3d(const std::string& args, const std::string& env = "") {
  const fs::path dir = fs::temp_directory_path() / ("kevalo-cli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string outFile = (dir / "stdout").string();
  const std::string errFile = (dir / "stderr").string();
  const std::string command =
      env + " " + KEVALO3D_PATH + " " + args + " >" + outFile + " 2>" + errFile;
  const int raw = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(outFile), e(errFile);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

fs::path FreshDir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("kevalo-cli-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  return dir;
}

std::size_t CountLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Kevalo3dProgram, RendersPngFramesAndPrintsTheirPaths) {
  const fs::path dir = FreshDir("render");
  const ProgramRun run =
      Kevalo3d("--render --out " + dir.string() + " --frames 3 --size 96x54 --seed 3");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, (dir / "frame-0000.png").string() + "\n" + (dir / "frame-0001.png").string() +
                         "\n" + (dir / "frame-0002.png").string() + "\n");
  std::ifstream png(dir / "frame-0002.png", std::ios::binary);
  std::vector<unsigned char> head(24);
  png.read(reinterpret_cast<char*>(head.data()), 24);
  ASSERT_TRUE(png.good());
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, head.begin()));
  EXPECT_EQ(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19], 96) << "width";
  EXPECT_EQ(head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23], 54) << "height";
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().extension(), ".png") << "left behind: " << entry.path();
  }
}

TEST(Kevalo3dProgram, PrintsTheSameStateForTheSameSeed) {
  const ProgramRun first = Kevalo3d("--print-state --seed 11 --steps 5");
  const ProgramRun again = Kevalo3d("-print-state -seed 11 -steps 5");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, again.out);
  EXPECT_EQ(CountLines(first.out), 6u);
  EXPECT_EQ(first.out.rfind("{\"step\":0,\"tiles\":[{\"red\":", 0), 0u);
  EXPECT_NE(first.out.find("\n{\"step\":5,"), std::string::npos);
  EXPECT_NE(first.out.find(",\"heading\":"), std::string::npos);
  EXPECT_NE(first.out.find("],\"rings\":[{\"red\":"), std::string::npos);
  EXPECT_NE(Kevalo3d("--print-state --seed 12").out.substr(0, 120), first.out.substr(0, 120));
}

TEST(Kevalo3dProgram, CopiesStartedTogetherWithoutASeedShowDifferentScenes) {
  // Two monitors, one copy each, started in the same second.
  const fs::path out = FreshDir("together");
  fs::create_directories(out.parent_path());
  const std::string program = KEVALO3D_PATH;
  const std::string command =
      "(" + program + " --print-state & " + program + " --print-state; wait) >" + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(out);
  const std::string both((std::istreambuf_iterator<char>(file)), {});
  const std::size_t split = both.find('\n');
  ASSERT_NE(split, std::string::npos) << both;
  EXPECT_NE(both.substr(0, split + 1), both.substr(split + 1));
}

TEST(Kevalo3dProgram, RenderMemoryStaysNearTheSurfaceSize) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's shadow memory is no measure of ours";
#endif
  // A 4096x4096 frame: a 64 MiB surface. A whole-frame copy for the PNG
  // would add 96 MiB more.
  const fs::path dir = FreshDir("large");
  const ProgramRun run =
      Kevalo3d("--render --out " + dir.string() + " --size 4096x4096 --seed 2", "LP_NUM_THREADS=2");
  ASSERT_EQ(run.status, 0) << run.err;
  rusage usage = {};
  getrusage(RUSAGE_CHILDREN, &usage);
  const long surfaceKib = 4096L * 4096 * 4 / 1024;
  EXPECT_LT(usage.ru_maxrss, surfaceKib + 120 * 1024) << "peak RSS in KiB";
  EXPECT_TRUE(fs::exists(dir / "frame-0000.png"));
}

TEST(Kevalo3dProgram, AStopDuringARenderLeavesOnlyWholeFramesAndEndsByTheSignal) {
  const fs::path dir = FreshDir("stopped");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    execl(KEVALO3D_PATH, KEVALO3D_PATH, "--render", "--out", dir.c_str(), "--frames", "1000000",
          "--size", "1920x1080", nullptr);
    _exit(127);
  }
  // Stopped while it writes its third frame or so.
  for (int i = 0; i < 500 && !fs::exists(dir / "frame-0001.png"); ++i) usleep(10000);
  usleep(30000);
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  int frames = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ASSERT_EQ(entry.path().extension(), ".png") << "left behind: " << entry.path();
    // A whole PNG ends with its IEND chunk.
    std::ifstream png(entry.path(), std::ios::binary);
    png.seekg(-8, std::ios::end);
    char tail[8] = {};
    png.read(tail, 8);
    EXPECT_EQ(std::string(tail, 4), "IEND") << entry.path();
    ++frames;
  }
  EXPECT_GE(frames, 2);
}

TEST(Kevalo3dProgram, PrintsItsVersion) {
  const ProgramRun run = Kevalo3d("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "kevalo3d " KEVALO_VERSION "\n");
}

TEST(Kevalo3dProgram, BadInputGetsOneLineAndAUsageOrRuntimeStatus) {
  const fs::path blocker = FreshDir("blocker");
  fs::create_directories(blocker.parent_path());
  std::ofstream(blocker.string()) << "a file, not a folder";
  const struct {
    std::string args;
    std::string env;
    int status;
    const char* mentions;
  } cases[] = {
      {"--render", "", 2, "--out"},
      {"--bogus", "", 2, "unknown option"},
      {"--render --out x --size 0x5", "", 2, "--size"},
      {"--render --out x --size 20000x5", "", 2, "--size"},
      {"--print-state --steps", "", 2, "needs a value"},
      {"--render --out " + (blocker / "sub").string(), "", 1, "output folder"},
      {"--render --out /proc/kevalo", "", 1, "output folder"},
      // With no EGL vendor to load there is no display to render on.
      {"--print-state", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json", 1, "EGL"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = Kevalo3d(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << c.args << "\n" << run.err;
    EXPECT_EQ(run.err.rfind("kevalo3d: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.args << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.args;
  }
  const ProgramRun help = Kevalo3d("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: kevalo3d"), std::string::npos);
}

}  // namespace
