#include <gtest/gtest.h>

#include "host/headless/command_line.h"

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
}

TEST(CommandLine, RefusesBadInputWithAMessageNamingIt) {
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{}, "--render or --print-state"},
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
  };
  for (const auto& c : cases) {
    const ParseResult r = ParseCommandLine(c.args);
    EXPECT_NE(r.error.find(c.mentions), std::string::npos)
        << "args: " << ::testing::PrintToString(c.args) << " error: " << r.error;
  }
}

}  // namespace
