#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "host/linux/command_line.h"

namespace {

TEST(CommandLine, ReadsEveryOptionWithOneDashOrTwo) {
  const ParseResult r = ParseCommandLine({"--render", "-out", "frames", "--frames", "3", "-size",
                                          "64x48", "--seed", "4294967295", "-frame-ms", "0"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.commandLine.mode, RunMode::Render);
  EXPECT_EQ(r.commandLine.outDir, "frames");
  EXPECT_EQ(r.commandLine.frames, 3);
  EXPECT_EQ(r.commandLine.width, 64);
  EXPECT_EQ(r.commandLine.height, 48);
  EXPECT_EQ(r.commandLine.seed.value_or(0), 4294967295u);
  EXPECT_EQ(r.commandLine.frameMs, 0u);

  const ParseResult defaults = ParseCommandLine({"-print-state"});
  ASSERT_EQ(defaults.error, "");
  EXPECT_EQ(defaults.commandLine.mode, RunMode::PrintState);
  EXPECT_FALSE(defaults.commandLine.seed.has_value());
  EXPECT_EQ(defaults.commandLine.steps, 0);
  EXPECT_EQ(defaults.commandLine.frameMs, 40u);
  EXPECT_EQ(defaults.commandLine.width, 1280);
  EXPECT_EQ(defaults.commandLine.height, 720);
  EXPECT_EQ(ParseCommandLine({"--print-state", "--help"}).commandLine.mode, RunMode::Help);
  // The first of --help and --version runs, and the rest of the line is
  // still read: a mistake there is a usage error, not passed over.
  EXPECT_EQ(ParseCommandLine({"--help", "--render", "--version"}).commandLine.mode, RunMode::Help);
  EXPECT_EQ(ParseCommandLine({"--version", "--help"}).commandLine.mode, RunMode::Version);
  EXPECT_EQ(ParseCommandLine({"--help", "--frob"}).error, "unknown option '--frob'");
  EXPECT_NE(ParseCommandLine({"--version", "--seed", "x"}).error, "");
}

TEST(CommandLine, ChoosesWhereToDraw) {
  // No arguments at all is a valid line and means a window.
  const ParseResult none = ParseCommandLine({});
  ASSERT_EQ(none.error, "");
  EXPECT_EQ(none.commandLine.mode, RunMode::Window);
  EXPECT_EQ(none.commandLine.delayUs, 34000u);
  EXPECT_FALSE(none.commandLine.fullscreen);
  EXPECT_FALSE(none.commandLine.showFps);

  const ParseResult root = ParseCommandLine({"-root", "-fps", "-delay", "20000", "--seed", "9"});
  ASSERT_EQ(root.error, "");
  EXPECT_EQ(root.commandLine.mode, RunMode::Root);
  EXPECT_TRUE(root.commandLine.showFps);
  EXPECT_EQ(root.commandLine.delayUs, 20000u);
  EXPECT_EQ(root.commandLine.seed.value_or(0), 9u);

  const ParseResult full = ParseCommandLine({"--window", "--fullscreen", "--display", ":7"});
  ASSERT_EQ(full.error, "");
  EXPECT_TRUE(full.commandLine.fullscreen);
  EXPECT_EQ(full.commandLine.display, ":7");

  // What the full-screen Wayland saver starts for each output.
  const ParseResult output = ParseCommandLine(
      {"--wayland", "--fullscreen", "--wayland-output", "41", "--saver-parent", "1234"});
  ASSERT_EQ(output.error, "");
  EXPECT_EQ(output.commandLine.waylandOutput, 41u);
  EXPECT_EQ(output.commandLine.saverParent, 1234u);
  // 0 means that no output was named, which is why the refusal table rejects 0 as a given value.
  EXPECT_EQ(none.commandLine.waylandOutput, 0u);

  // The settings preview runs the programs line with --window-id added.
  const ParseResult preview =
      ParseCommandLine({"--root", "--window-id", "0x400007", "--delay", "0"});
  ASSERT_EQ(preview.error, "");
  EXPECT_EQ(preview.commandLine.mode, RunMode::WindowId);
  EXPECT_EQ(preview.commandLine.windowId, 0x400007u);
  EXPECT_EQ(preview.commandLine.delayUs, 0u);

  // What every hack takes is accepted; --no-fps undoes --fps.
  const ParseResult hackOptions = ParseCommandLine(
      {"--root", "--fps", "--visual", "best", "--pair", "--mono", "--install", "--no-fps"});
  ASSERT_EQ(hackOptions.error, "");
  EXPECT_EQ(hackOptions.commandLine.mode, RunMode::Root);
  EXPECT_FALSE(hackOptions.commandLine.showFps);
  EXPECT_EQ(ParseCommandLine({"--root", "--version"}).commandLine.mode, RunMode::Version);

  // Window ids may be decimal or hexadecimal, with either case of the prefix: 4194311 is the same
  // id as 0x400007. The last row is the largest that fits 32 bits.
  const struct {
    const char* text;
    std::uint32_t id;
  } ids[] = {
      {"0x1a00007", 0x1a00007}, {"0X2A", 42}, {"4194311", 4194311}, {"0xffffffff", 0xffffffffu}};
  for (const auto& c : ids) {
    const ParseResult r = ParseCommandLine({"-window-id", c.text});
    ASSERT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.commandLine.mode, RunMode::WindowId);
    EXPECT_EQ(r.commandLine.windowId, c.id) << c.text;
  }
}

TEST(CommandLine, TakesWhatTheHacksOfTheToolkitTakeAndAModeTwiceAsOnce) {
  // Offsets are stored without their sign, and the two flags tell which edge they count from:
  // "+10-20" gives x 10 from the left and y 20 from the bottom. The flags are needed for "-0",
  // which as a number can't be told from "+0". A geometry without a size leaves width and height
  // at 0, and one without offsets leaves placed false.
  const struct {
    std::vector<std::string> args;
    RunMode mode;
    WindowGeometry geometry;
    bool synchronous;
  } cases[] = {
      {{"--window", "--window"}, RunMode::Window, {}, false},
      {{"--render", "--render", "--out", "o"}, RunMode::Render, {}, false},
      {{"-print-state", "--print-state"}, RunMode::PrintState, {}, false},
      {{"-root", "-noinstall", "-sync"}, RunMode::Root, {}, true},
      {{"-geometry", "800x600"}, RunMode::Window, {800, 600}, false},
      {{"-window", "-geometry", "=640X480+10-20"},
       RunMode::Window,
       {640, 480, true, 10, 20, false, true},
       false},
      {{"-geometry", "-0+5"}, RunMode::Window, {0, 0, true, 0, 5, true, false}, false},
      {{"-geometry", "16384x1-32767-32767"},
       RunMode::Window,
       {16384, 1, true, 32767, 32767, true, true},
       false},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    const ParseResult r = ParseCommandLine(c.args);
    // A refused row ends the test here, since its values would mean nothing.
    ASSERT_EQ(r.error, "") << what;
    EXPECT_EQ(r.commandLine.mode, c.mode) << what;
    const WindowGeometry& g = r.commandLine.geometry;
    // Comparing all seven fields as one vector makes a failure print the whole geometry, with the
    // flags as 0 or 1.
    EXPECT_EQ(
        std::vector<int>({g.width, g.height, g.placed, g.x, g.y, g.fromRight, g.fromBottom}),
        std::vector<int>({c.geometry.width, c.geometry.height, c.geometry.placed, c.geometry.x,
                          c.geometry.y, c.geometry.fromRight, c.geometry.fromBottom}))
        << what;
    EXPECT_EQ(r.commandLine.synchronous, c.synchronous) << what;
  }
}

TEST(CommandLine, RefusesBadInputWithAMessageNamingIt) {
  // Several rows are one step past a limit: 16385 where 16384 is accepted, 32768 where 32767 is,
  // and 4294967296 or 0x100000000 where 32 bits end. Others check that the whole text must be a
  // number, so a leading space, a plus sign, a doubled prefix or trailing letters are refused. The
  // modes and options that exclude or require each other are here too, such as --render, which
  // needs --out.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--window-id"}, "needs a value"},
      {{"--window-id", "0"}, "--window-id"},
      {{"--window-id", "0x"}, "--window-id"},
      {{"--window-id", "12ab"}, "--window-id"},
      {{"--window-id", "0x1g"}, "--window-id"},
      {{"--window-id", "0x100000000"}, "--window-id"},
      {{"--window", "--window-id", "5"}, "choose one"},
      {{"--window-id", "0x0x400001"}, "--window-id"},
      {{"--window-id", "0x+5"}, "--window-id"},
      {{"--window-id", " 5"}, "--window-id"},
      {{"--visual"}, "needs a value"},
      {{"--root", "--render", "--out", "d"}, "choose one"},
      {{"--root", "--fullscreen"}, "--fullscreen"},
      {{"--delay", "-5"}, "--delay"},
      {{"--delay", "10000001"}, "--delay"},
      {{"--render"}, "--out"},
      {{"--render", "--out"}, "needs a value"},
      {{"--render", "--out", "d", "--frames", "0"}, "--frames"},
      {{"--render", "--out", "d", "--frames", "-1"}, "--frames"},
      {{"--render", "--out", "d", "--frames", "2x"}, "--frames"},
      {{"--render", "--out", "d", "--size", "0x10"}, "--size"},
      {{"--render", "--out", "d", "--size", "16385x10"}, "--size"},
      {{"--render", "--out", "d", "--size", "640"}, "--size"},
      {{"--render", "--out", "d", "--size", "640x"}, "--size"},
      {{"--print-state", "--seed", "4294967296"}, "--seed"},
      {{"--print-state", "--seed", "+5"}, "--seed"},
      {{"--print-state", "--steps", "many"}, "--steps"},
      {{"--print-state", "--frame-ms", "3600001"}, "--frame-ms"},
      {{"--print-state", "--colour", "red"}, "unknown option '--colour'"},
      {{"--print-state", "stray"}, "unexpected argument 'stray'"},
      {{"---render"}, "unknown option"},
      {{"--wayland", "--fullscreen", "--wayland-output", "0"}, "--wayland-output"},
      {{"--wayland", "--fullscreen", "--saver-parent", "x"}, "--saver-parent"},
      {{"--wayland", "--window", "--wayland-output", "3", "--saver-parent", "9"},
       "--fullscreen --wayland"},
      {{"--fullscreen", "--wayland-output", "3", "--saver-parent", "9"}, "--fullscreen --wayland"},
      {{"--wayland", "--fullscreen", "--wayland-output", "3"}, "go together"},
      {{"--wayland", "--fullscreen", "--saver-parent", "9"}, "go together"},
      {{"--window", "--render", "--out", "o"}, "choose one"},
      {{"--geometry"}, "needs a value"},
      {{"--geometry", ""}, "--geometry"},
      {{"--geometry", "800"}, "--geometry"},
      {{"--geometry", "800x"}, "--geometry"},
      {{"--geometry", "x600"}, "--geometry"},
      {{"--geometry", "0x600"}, "--geometry"},
      {{"--geometry", "16385x600"}, "--geometry"},
      {{"--geometry", "800x600+"}, "--geometry"},
      {{"--geometry", "800x600+10"}, "--geometry"},
      {{"--geometry", "800x600+10+20x"}, "--geometry"},
      {{"--geometry", "800x600+32768+0"}, "--geometry"},
      {{"--geometry", "800x600++1+2"}, "--geometry"},
      {{"--geometry", "="}, "--geometry"},
  };
  for (const auto& c : cases) {
    const ParseResult r = ParseCommandLine(c.args);
    // No expected text is empty, so a line that is wrongly accepted, with its empty error, fails
    // here as well. EXPECT lets the remaining rows run.
    EXPECT_NE(r.error.find(c.mentions), std::string::npos)
        << "args: " << ::testing::PrintToString(c.args) << " error: " << r.error;
  }
}

// The --option names a text holds.
std::set<std::string> OptionsIn(const std::string& text) {
  static const std::regex option("--([a-z][a-z0-9-]*)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(CommandLine, UsageLinesNameEveryOptionTheHelpDescribesAndNoOther) {
  const std::string help = UsageText();
  const std::size_t blank = help.find("\n\n");
  ASSERT_NE(blank, std::string::npos) << help;
  const std::string usage = help.substr(0, blank + 1);
  const std::set<std::string> shown = OptionsIn(usage);
  for (const std::string& name : OptionsIn(help.substr(blank))) {
    EXPECT_EQ(shown.count(name), 1u) << "--" << name << " is described but not in\n" << usage;
  }
  // Each one shown is one the parser takes.
  for (const std::string& name : shown) {
    const std::string error = ParseCommandLine({"--" + name, "1"}).error;
    EXPECT_EQ(error.find("unknown option"), std::string::npos) << error;
  }
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace
