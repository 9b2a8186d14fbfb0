/*
 * Tests three independent helpers of the Windows host: reading the saver's command line, building
 * palette entries for indexed pixel formats, and deciding which power events end the saver. Each
 * test calls plain functions with tables of inputs and expected results, so no window or device is
 * needed.
 */
#include <gtest/gtest.h>

#include "host/win/palette_levels.h"
#include "host/win/power_events.h"
#include "host/win/saver_command_line.h"

namespace {

TEST(SaverCommandLine, TheFirstLetterAfterBlanksAndDashesChoosesTheMode) {
  // The first character that is not a blank, slash or dash settles the mode, so "? /s" is invalid
  // even though an s follows. modeGiven tells an empty line from an explicit /c, as both mean
  // Configure. A window number that is missing, not numeric or too large leaves hasWindow false
  // and window 0.
  const struct {
    const char* line;
    SaverMode mode;
    bool modeGiven;
    bool hasWindow;
    std::uintptr_t window;
  } cases[] = {
      {"", SaverMode::Configure, false, false, 0},
      {"   ", SaverMode::Configure, false, false, 0},
      {"/s", SaverMode::FullScreen, true, false, 0},
      {"-S", SaverMode::FullScreen, true, false, 0},
      {" //--s", SaverMode::FullScreen, true, false, 0},
      {"/p 1234", SaverMode::Preview, true, true, 1234},
      {"/P:66", SaverMode::Preview, true, true, 66},
      {"/l 5", SaverMode::Preview, true, true, 5},
      {"/p", SaverMode::Preview, true, false, 0},
      {"/p x", SaverMode::Preview, true, false, 0},
      {"/p 99999999999999999999999", SaverMode::Preview, true, false, 0},
      {"/c", SaverMode::Configure, true, false, 0},
      {"/c:4096", SaverMode::Configure, true, true, 4096},
      {"-C 12", SaverMode::Configure, true, true, 12},
      {"/a 77", SaverMode::ChangePassword, true, true, 77},
      {"/A", SaverMode::ChangePassword, true, false, 0},
      {"/x", SaverMode::Invalid, true, false, 0},
      {"/1", SaverMode::Invalid, true, false, 0},
      {"? /s", SaverMode::Invalid, true, false, 0},
  };
  for (const auto& c : cases) {
    const SaverCommand command = ParseSaverCommandLine(c.line);
    EXPECT_EQ(command.mode, c.mode) << "'" << c.line << "'";
    // An invalid command is judged by its mode alone, so the remaining columns of those rows
    // promise nothing about the other fields.
    if (c.mode == SaverMode::Invalid) continue;
    EXPECT_EQ(command.modeGiven, c.modeGiven) << "'" << c.line << "'";
    EXPECT_EQ(command.hasWindow, c.hasWindow) << "'" << c.line << "'";
    EXPECT_EQ(command.window, c.window) << "'" << c.line << "'";
  }
  // A null line reads like an empty one.
  EXPECT_EQ(ParseSaverCommandLine(nullptr).mode, SaverMode::Configure);
}

// Scaling divides down and does not round: level 2 of 7 is 2 * 255 / 7 = 72.86 and must read 72.
// The top level still reaches exactly 255.
TEST(SaverPalette, ScalesEachComponentsLevelsOntoZeroTo255) {
  // A 3-3-2 format: red in bits 0-2, green in 3-5, blue in 6-7.
  const int redGreen[] = {0, 36, 72, 109, 145, 182, 218, 255};
  const int blue[] = {0, 85, 170, 255};
  for (int level = 0; level < 8; ++level) {
    EXPECT_EQ(PaletteComponent(level, 0, 3), redGreen[level]);
    EXPECT_EQ(PaletteComponent(level << 3, 3, 3), redGreen[level]);
  }
  for (int level = 0; level < 4; ++level)
    EXPECT_EQ(PaletteComponent(level << 6, 6, 2), blue[level]);
  // Every index of the 256-entry palette takes its levels from its own bits.
  for (int index = 0; index < 256; ++index) {
    // The whole index is passed in, so the function has to mask off the neighbouring components
    // itself: index 255 must give red level 7, not 255.
    EXPECT_EQ(PaletteComponent(index, 0, 3), redGreen[index & 7]);
    EXPECT_EQ(PaletteComponent(index, 3, 3), redGreen[(index >> 3) & 7]);
    EXPECT_EQ(PaletteComponent(index, 6, 2), blue[(index >> 6) & 3]);
    // With no bits the highest level is 0, and scaling by it would divide by zero, so this case
    // needs its own answer.
    EXPECT_EQ(PaletteComponent(index, 4, 0), 0) << "a component of 0 bits";
  }
}

TEST(SaverPalette, OnlyIndexedFormatsOfEightBitsOrFewerGetOne) {
  // Up to 8 bits the count is 2 to the power of the depth. The depths 31, 255 and -1 would
  // overflow or break a plain shift, so the range has to be checked before the count is computed.
  const struct {
    int colorBits;
    int entries;
  } cases[] = {{0, 0},  {1, 2},  {4, 16}, {8, 256}, {9, 0},
               {16, 0}, {24, 0}, {31, 0}, {255, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(PaletteEntryCount(c.colorBits), c.entries) << c.colorBits;
}

TEST(SaverPower, OnlySuspendAndResumeEndTheSaver) {
  const struct {
    std::uint64_t event;
    bool ends;
  } cases[] = {
      {PowerQuerySuspend, true},    {PowerSuspend, true},        {PowerResumeSuspend, true},
      {PowerResumeAutomatic, true}, {PowerResumeCritical, true}, {PowerStatusChange, false},
      {PowerSettingChange, false},  {PowerBatteryLow, false},    {PowerOemEvent, false},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerEventEndsSaver(c.event), c.ends) << c.event;
}

}  // namespace
