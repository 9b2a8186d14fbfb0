// When pointer movement ends a full-screen saver: the first position seen
// is where the pointer rests (the system reports one as the window
// appears), and only a move of more than a few pixels away from it counts.
#pragma once

struct PointerRest {
  bool seen = false;
  double x = 0;
  double y = 0;
};

constexpr double kPointerSlackPixels = 4;

// Takes a pointer position; true when it is too far from the rest.
bool PointerMovedAway(PointerRest& rest, double x, double y);
