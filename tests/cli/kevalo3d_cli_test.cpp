#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// GCC and clang say in different ways that the address sanitizer is in.
#if defined(__SANITIZE_ADDRESS__)
#define KEVALO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEVALO_UNDER_ASAN 1
#endif
#endif
#ifndef KEVALO_UNDER_ASAN
#define KEVALO_UNDER_ASAN 0
#endif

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
#if KEVALO_UNDER_ASAN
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

// A render of `size` frames into `dir` that runs until it is stopped, its
// frame names to /dev/null; the child's pid, or -1.
pid_t StartEndlessRender(const fs::path& dir, const char* size) {
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    execl(KEVALO3D_PATH, KEVALO3D_PATH, "--render", "--out", dir.c_str(), "--frames", "1000000",
          "--size", size, nullptr);
    _exit(127);
  }
  return child;
}

TEST(Kevalo3dProgram, AStopDuringARenderLeavesOnlyWholeFramesAndEndsByTheSignal) {
  const fs::path dir = FreshDir("stopped");
  const pid_t child = StartEndlessRender(dir, "1920x1080");
  ASSERT_GE(child, 0);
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

TEST(Kevalo3dProgram, ARenderRemovesOnlyStalePartialFramesOfItsOwnNaming) {
  // What a render killed by SIGKILL leaves, among files of the user's.
  const fs::path dir = FreshDir("stale");
  fs::create_directories(dir / "frame-0003.png.partial");
  const struct {
    const char* name;
    bool stays;
  } files[] = {
      {"frame-0007.png.partial", false},
      {"frame-12345.png.partial", false},
      {"frame-0000.png.partial", false},
      {"frame-007.png.partial", true},
      {"frame-00a7.png.partial", true},
      {"frame-0007.png.partial.txt", true},
      {"notes.partial", true},
      {"frame-0007.png", true},
      {"my-frame-0007.png.partial", true},
      {"frame-0003.png.partial/inside", true},
  };
  for (const auto& f : files) std::ofstream(dir / f.name) << "left here";
  const ProgramRun run = Kevalo3d("--render --out " + dir.string() + " --frames 1 --size 32x32");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& f : files) {
    EXPECT_EQ(fs::exists(dir / f.name), f.stays) << f.name;
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "frame-0000.png"));
}

// Runs `script` with sh under `wrapper` (a command that runs another), the
// program's standard output and error going to files for the result.
ProgramRun ShellRun(const std::string& wrapper, const std::string& script) {
  const fs::path dir = fs::temp_directory_path() / ("kevalo-cli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path scriptFile = dir / "script.sh";
  const std::string outFile = (dir / "stdout").string();
  const std::string errFile = (dir / "stderr").string();
  std::ofstream(scriptFile) << "KEVALO3D='" KEVALO3D_PATH "'\nOUT='" << outFile << "'\nERR='"
                            << errFile << "'\n"
                            << script << "\n";
  fs::remove(outFile);
  fs::remove(errFile);
  const int raw = std::system((wrapper + " sh " + scriptFile.string()).c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(outFile), e(errFile);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

// A command that runs another in a mount namespace of its own, so that what
// it mounts goes with it: a user namespace where the kernel allows one, else
// root's own; "" when neither is there.
std::string MountNamespaceWrapper() {
  for (const char* wrapper : {"unshare --user --map-root-user --mount", "unshare --mount"}) {
    if (std::system((std::string(wrapper) + " true >/dev/null 2>&1").c_str()) == 0) return wrapper;
  }
  return "";
}

TEST(Kevalo3dProgram, AFrameThatCannotBeWrittenGetsOneLineOfOursAndNoPartialFile) {
  const fs::path dir = FreshDir("unwritable");
  const std::string listing = (dir.parent_path() / "listing").string();
  // The folder is listed from inside the wrapper: a mount of its own goes
  // with it.
  const std::string render =
      "\"$KEVALO3D\" --render --out " + dir.string() +
      " --frames 3 --size 1024x1024 >\"$OUT\" 2>\"$ERR\"\nstatus=$?\nls -A " + dir.string() + " >" +
      listing + "\nexit $status";
  const int kNoMount = 99;
  const std::string mountNamespace = MountNamespaceWrapper();
  const struct {
    const char* name;
    bool ownMount;
    std::string wrapper;
    std::string script;
    const char* mentions;
  } cases[] = {
      // A disk that fills: a tmpfs of one page, in a mount namespace of the
      // test's own so that nothing stays mounted.
      {"disk full", true, mountNamespace,
       "mkdir -p " + dir.string() + " && mount -t tmpfs -o size=4k kevalo " + dir.string() +
           " || exit " + std::to_string(kNoMount) + "\n" + render,
       "No space left on device"},
      // The same write fails under a file size limit, its signal ignored as
      // a script that sets the limit would do, or not: SIGXFSZ must not end
      // the render half-way through a frame.
      {"file size limit", false, "", "trap \"\" XFSZ\nulimit -f 4\n" + render, "File too large"},
      {"file size limit and its signal", false, "", "ulimit -f 4\n" + render, "File too large"},
  };
  std::string notRun;
  for (const auto& c : cases) {
    if (c.ownMount && mountNamespace.empty()) {
      notRun = std::string(c.name) + ": no mount namespace of our own here (unshare --mount)";
      continue;
    }
    fs::remove_all(dir);
    fs::remove(listing);
    const ProgramRun run = ShellRun(c.wrapper, c.script);
    if (run.status == kNoMount) {
      notRun = std::string(c.name) + ": no tmpfs could be mounted in the mount namespace";
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.rfind("kevalo3d: cannot write ", 0), 0u) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.name << "\n" << run.err;
    std::ifstream names(listing);
    const std::string left((std::istreambuf_iterator<char>(names)), {});
    EXPECT_TRUE(fs::exists(listing)) << c.name;
    EXPECT_EQ(left.find(".partial"), std::string::npos) << c.name << " left:\n" << left;
  }
  if (!notRun.empty()) GTEST_SKIP() << notRun;
}

TEST(Kevalo3dProgram, OutputThatCannotBeWrittenEndsItWithOneLineAndStatus1) {
  const fs::path dir = FreshDir("output");
  const std::string render = " --render --out " + dir.string() + " --frames 2 --size 16x16";
  // A service runs its children with SIGPIPE ignored: a reader gone is then
  // an error on the write, which must end a million steps at the first.
  // The status is kevalo3d's, the line head's.
  const std::string piped =
      "trap '' PIPE\n{ timeout 60 \"$KEVALO3D\" --print-state --steps 1000000 2>\"$ERR\"; echo $? "
      ">\"$OUT.status\"; } | head -1 >\"$OUT\"\nexit $(cat \"$OUT.status\")";
  const struct {
    std::string script;
    const char* mentions;
    std::size_t lines;  // that reached the output
    int frames;         // written: a closed output is known before the first
  } cases[] = {
      {piped, "Broken pipe", 1, 0},
      {"\"$KEVALO3D\" --print-state 2>\"$ERR\" >&-", "it is closed", 0, 0},
      {"\"$KEVALO3D\" --print-state --steps 3 2>\"$ERR\" >/dev/full", "No space left on device", 0,
       0},
      {"\"$KEVALO3D\" --version 2>\"$ERR\" >/dev/full", "No space left on device", 0, 0},
      {"\"$KEVALO3D\" --help 2>\"$ERR\" >&-", "it is closed", 0, 0},
      {"\"$KEVALO3D\"" + render + " 2>\"$ERR\" >&-", "it is closed", 0, 0},
      {"\"$KEVALO3D\"" + render + " 2>\"$ERR\" >/dev/full", "No space left on device", 0, 1},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    const ProgramRun run = ShellRun("", c.script);
    EXPECT_EQ(run.status, 1) << c.script << "\n" << run.err;
    EXPECT_EQ(run.err,
              std::string("kevalo3d: cannot write to standard output: ") + c.mentions + "\n")
        << c.script;
    EXPECT_EQ(CountLines(run.out), c.lines) << c.script;
    int frames = 0;
    std::error_code none;
    for (fs::directory_iterator each(dir, none), end; !none && each != end; ++each) ++frames;
    EXPECT_EQ(frames, c.frames) << c.script;
  }
}

TEST(Kevalo3dProgram, AFrameLogThatIsNoRegularFileIsLeftOutWithOneLine) {
  const fs::path dir = FreshDir("frame-log");
  fs::create_directories(dir);
  const std::string pipe = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string log;
    const char* mentions;
  } cases[] = {
      // Nobody reads it: an open that waited for a reader would never end.
      {pipe, "a named pipe, not a regular file"},
      // The process's own name: a line written there would rename it.
      {"/proc/self/comm", "one of the kernel's own files"},
      {"/dev/null", "a device"},
      {(dir / "none" / "log").string(), "cannot be written: No such file or directory"},
  };
  for (const auto& c : cases) {
    const ProgramRun run =
        Kevalo3d("--render --out " + (dir / "frames").string() + " --frames 2 --size 16x16",
                 "KEVALO3D_FRAME_LOG='" + c.log + "' timeout -s KILL 60");
    EXPECT_EQ(run.status, 0) << c.log << "\n" << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << c.log << "\n" << run.err;
    EXPECT_EQ(run.err.rfind("kevalo3d: no frame log: KEVALO3D_FRAME_LOG names " + c.log + ", ", 0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    EXPECT_EQ(CountLines(run.out), 2u) << c.log;
  }
}

TEST(Kevalo3dProgram, AMemoryLimitTooSmallForTheDriverIsNamedAsTheCause) {
#if KEVALO_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  // 64 MiB of address space holds the program but not Mesa's driver: our
  // line says so before the driver is asked (EGL would fail as if none were
  // installed). Mesa may say so once; our line ends it.
  const std::string limit = "ulimit -v 65536";
  const fs::path dir = FreshDir("limited");
  const std::string commands[] = {
      "--render --out " + dir.string() + " --frames 1 --size 64x64",
      "--print-state --steps 1",
  };
  for (const std::string& args : commands) {
    const ProgramRun run = Kevalo3d(args, limit + ";");
    EXPECT_EQ(run.status, 1) << args << "\n" << run.err;
    EXPECT_EQ(run.out, "") << args;
    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty()) << args;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("kevalo3d: ", 0) == 0; }),
              1)
        << args << "\n"
        << run.err;
    EXPECT_EQ(lines.back().rfind("kevalo3d: ", 0), 0u) << args << "\n" << run.err;
    EXPECT_NE(lines.back().find("memory limit (" + limit + ")"), std::string::npos) << args << "\n"
                                                                                    << run.err;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end())
        << args << ": a line said twice\n"
        << run.err;
  }
}

// A user id of no account, so that no process of anyone else's counts
// against its process limit (ulimit -u); one per test run.
std::string LoneUserWrapper() {
  const std::string id = std::to_string(60000 + ::getpid() % 5000);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups";
}

// What a run under a limit leaves: its result and the names in its folder.
struct LimitedRun {
  ProgramRun run;
  std::string left;
};

// Runs a copy of kevalo3d (one that any user may run) with `args` and
// `--out` a fresh folder, under bash's `ulimit` with `limit`, as a user of
// no other processes when `loneUser`; killed if it has not ended within 30 s.
LimitedRun RunUnderLimit(const std::string& limit, bool loneUser, const std::string& args,
                         const std::string& env) {
  const fs::path dir = FreshDir("limits");
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  const fs::path program = dir / "kevalo3d";
  fs::copy_file(KEVALO3D_PATH, program);
  const fs::path out = dir / "frames";
  const fs::path script = dir / "run.sh";
  // The output first, as a limit of five descriptors leaves bash none to
  // redirect with; exec, as a process limit of one leaves it no child.
  std::ofstream(script) << "exec >" << (dir / "stdout").string() << " 2>"
                        << (dir / "stderr").string() << "\nulimit " << limit << " || exit 99\n"
                        << env << " exec \"" << program.string() << "\" " << args << " --out "
                        << out.string() << "\n";
  const std::string wrapper = loneUser ? LoneUserWrapper() + " " : "";
  const int raw =
      std::system(("timeout -s KILL 30 " + wrapper + "bash " + script.string()).c_str());
  LimitedRun result;
  result.run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(dir / "stdout"), e(dir / "stderr");
  result.run.out.assign(std::istreambuf_iterator<char>(o), {});
  result.run.err.assign(std::istreambuf_iterator<char>(e), {});
  std::error_code none;
  for (fs::directory_iterator entry(out, none), end; !none && entry != end; entry.increment(none)) {
    result.left += entry->path().filename().string() + "\n";
  }
  return result;
}

// Under a limit that the render cannot live with, it ends at once with one
// line of ours naming the limit, status 1, and no partial file; where it
// may still fit (the driver's threads, one a core beyond 5120x2880, decide
// that), it writes whole frames instead. Before, the driver crashed, hung
// for ever, or a signal ended the render half-way through a frame.
TEST(Kevalo3dProgram, ARenderUnderALimitItCannotLiveWithSaysSoInOneLine) {
#if KEVALO_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  const struct {
    const char* name;
    const char* limit;
    bool loneUser;  // the process limit counts every process of the user's
    const char* args;
    const char* env;
    bool mayFit;
    std::vector<std::string> mentions;
  } cases[] = {
      {"a 4096x4096 surface in 400000 KiB",
       "-v 400000",
       false,
       "--render --size 4096x4096",
       "",
       true,
       {"ulimit -v 400000"}},
      {"a 16384x16384 surface in 300000 KiB",
       "-v 300000",
       false,
       "--render --size 16384x16384",
       "",
       false,
       {"16384x16384 surface may need up to ", " MiB", "(ulimit -v 300000)"}},
      {"a 16384x16384 surface in 1200000 KiB",
       "-v 1200000",
       false,
       "--render --size 16384x16384",
       "",
       false,
       {"16384x16384 surface may need up to ", " MiB", "(ulimit -v 1200000)"}},
      {"a file of 10 KiB at most",
       "-f 10",
       false,
       "--render --frames 3 --size 1024x1024 --seed 7",
       "",
       false,
       {"cannot write ", "File too large"}},
      {"five file descriptors",
       "-n 5",
       false,
       "--render --frames 1 --size 64x64",
       "",
       false,
       {"file descriptor", "(ulimit -n 5)"}},
      {"one thread",
       "-u 1",
       true,
       "--render --frames 3 --size 3840x2160 --seed 7",
       "LP_NUM_THREADS=2",
       false,
       {"2 rasterizer threads", "(ulimit -u 1)", "LP_NUM_THREADS=0"}},
  };
  std::string notRun;
  for (const auto& c : cases) {
    if (c.loneUser && ::geteuid() != 0) {
      notRun = std::string(c.name) + ": needs root, to run as a user of no other processes";
      continue;
    }
    const LimitedRun limited = RunUnderLimit(c.limit, c.loneUser, c.args, c.env);
    const ProgramRun& run = limited.run;
    EXPECT_EQ(limited.left.find(".partial"), std::string::npos) << c.name << " left:\n"
                                                                << limited.left;
    if (c.mayFit && run.status == 0) {
      EXPECT_EQ(run.err, "") << c.name;
      EXPECT_EQ(limited.left, "frame-0000.png\n") << c.name;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.rfind("kevalo3d: ", 0), 0u) << c.name << "\n" << run.err;
    for (const std::string& mention : c.mentions) {
      EXPECT_NE(run.err.find(mention), std::string::npos) << c.name << "\n" << run.err;
    }
  }
  if (!notRun.empty()) GTEST_SKIP() << notRun;
}

// Whether a thread of process `pid` is inside system call `number`: the
// kernel shows its number first in the thread's syscall file (only to a
// process that may trace it, as a parent may its child).
bool InSystemCall(pid_t pid, long number) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream syscall(task.path() / "syscall");
    long inCall = -1;
    if (syscall >> inCall && inCall == number) return true;
  }
  return false;
}

// Across the address-space limits just below and at what the driver's
// set-up takes (one MiB apart, with the program's own thread count, none at
// these sizes, and with two rasterizer threads), a render either writes its
// frame or ends with one line of ours and status 1. Before, the estimate was
// the least set-up takes, and over a band of a few MiB above it Mesa ran out
// while the scene compiled its display lists and crashed (SIGSEGV).
TEST(Kevalo3dProgram, NoAddressSpaceLimitEndsARenderByASignal) {
#if KEVALO_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  const struct {
    const char* size;
    const char* env;
    int fromMiB, toMiB;
  } bands[] = {
      {"1280x720", "", 236, 262},
      {"1920x1080", "", 236, 262},
      {"1280x720", "LP_NUM_THREADS=2", 268, 292},
      {"1920x1080", "LP_NUM_THREADS=2", 268, 292},
  };
  for (const auto& band : bands) {
    for (int mib = band.fromMiB; mib <= band.toMiB; ++mib) {
      const std::string name = std::string(band.size) + " " + band.env + " under ulimit -v " +
                               std::to_string(mib * 1024);
      const LimitedRun limited =
          RunUnderLimit("-v " + std::to_string(mib * 1024), false,
                        std::string("--render --frames 1 --seed 3 --size ") + band.size,
                        std::string("unset LP_NUM_THREADS; ") + band.env);
      const ProgramRun& run = limited.run;
      if (run.status == 0) {
        EXPECT_EQ(run.err, "") << name;
        EXPECT_EQ(limited.left, "frame-0000.png\n") << name;
        continue;
      }
      EXPECT_EQ(run.status, 1) << name << " (-1: a signal)\n" << run.err;
      EXPECT_EQ(CountLines(run.err), 1u) << name << "\n" << run.err;
      EXPECT_EQ(run.err.rfind("kevalo3d: ", 0), 0u) << name << "\n" << run.err;
      EXPECT_EQ(limited.left.find(".partial"), std::string::npos) << name << " left:\n"
                                                                  << limited.left;
    }
  }
}

// A render stuck in a call (a driver waiting for ever, or here a file that
// blocks when it is opened, as on a stalled mount) still ends by a stop
// signal, within the deadline the window hosts have, and leaves only whole
// frames: the file it was opening goes too.
TEST(Kevalo3dProgram, AStopEndsARenderStuckInACall) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const fs::path dir = FreshDir("stuck");
    const pid_t child = StartEndlessRender(dir, "160x90");
    ASSERT_GE(child, 0);
    // Laid once the render has cleared the folder of partial files.
    for (int i = 0; i < 2000 && !fs::exists(dir / "frame-0000.png"); ++i) usleep(10000);
    const fs::path blocking = dir / "frame-0030.png.partial";
    ASSERT_EQ(mkfifo(blocking.c_str(), 0600), 0);
    // The frame before written, the next open is that of the pipe, which
    // waits for a reader that never comes.
    bool stuck = false;
    for (int i = 0; i < 3000 && !stuck; ++i) {
      stuck = fs::exists(dir / "frame-0029.png") && InSystemCall(child, SYS_openat);
      if (!stuck) usleep(10000);
    }
    if (!stuck) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      FAIL() << "the render never came to open " << blocking;
    }
    kill(child, signal);
    int status = 0;
    pid_t ended = 0;
    // Two seconds, as the window hosts' stop tests allow.
    for (int i = 0; i < 200 && ended == 0; ++i) {
      ended = waitpid(child, &status, WNOHANG);
      if (ended == 0) usleep(10000);
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "signal " << signal << ": still running 2 s after it";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    }
    EXPECT_TRUE(fs::exists(dir / "frame-0029.png"));
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().extension(), ".png") << "left behind: " << entry.path();
    }
  }
}

TEST(Kevalo3dProgram, ASmallRenderFitsInAGigabyteOfAddressSpace) {
#if KEVALO_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  // A rasterizer thread per core reserved a stack and a heap each: on a
  // machine of many cores the driver failed, or crashed, under this limit.
  const fs::path dir = FreshDir("gigabyte");
  const ProgramRun run = Kevalo3d("--render --out " + dir.string() + " --frames 2 --size 64x64",
                                  "unset LP_NUM_THREADS; ulimit -v 1048576;");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_regular_file(dir / "frame-0001.png"));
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
      // --help does not pass over a mistake after it.
      {"--help --bogus", "", 2, "unknown option"},
      {"--render --out x --size 0x5", "", 2, "--size"},
      {"--render --out x --size 20000x5", "", 2, "--size"},
      {"--print-state --steps", "", 2, "needs a value"},
      // The full-screen Wayland saver's own option, by hand: its process
      // is not our parent.
      {"--wayland --fullscreen --wayland-output 5 --saver-parent 1", "", 2, "--saver-parent 1"},
      {"--wayland --fullscreen --wayland-output 5 --saver-parent 99999", "", 2,
       "not this process's parent"},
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
