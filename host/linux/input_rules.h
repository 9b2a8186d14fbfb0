// What input ends a saver, the same on every Linux host. In a window of our
// own: q, Escape or Ctrl-C. Full screen: any key, any click, or pointer
// movement; the first position seen is where the pointer rests (the system
// reports one as the window appears), and only a move of more than a few
// pixels away from it counts.
#pragma once

#include <cstdint>

struct PointerRest {
  bool seen = false;
  double x = 0;
  double y = 0;
};

constexpr double kPointerSlackPixels = 4;

// Takes a pointer position; true when it is too far from the rest.
bool PointerMovedAway(PointerRest& rest, double x, double y);

// Whether a key quits a window of our own. X and xkbcommon number keysyms
// alike, so both hosts pass theirs as they come.
bool IsQuitKey(std::uint32_t keysym, bool control);
