#include "host/linux/input_rules.h"

#include <cmath>

bool PointerMovedAway(PointerRest& rest, double x, double y) {
  if (!rest.seen) {
    rest.seen = true;
    rest.x = x;
    rest.y = y;
    return false;
  }
  return std::fabs(x - rest.x) > kPointerSlackPixels || std::fabs(y - rest.y) > kPointerSlackPixels;
}
