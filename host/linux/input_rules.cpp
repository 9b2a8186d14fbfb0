#include "host/linux/input_rules.h"

#include <cmath>

namespace {

// The keysyms of q, Q, c, C and Escape, as X and xkbcommon both define them.
constexpr std::uint32_t kKeyLowerQ = 0x0071;
constexpr std::uint32_t kKeyUpperQ = 0x0051;
constexpr std::uint32_t kKeyLowerC = 0x0063;
constexpr std::uint32_t kKeyUpperC = 0x0043;
constexpr std::uint32_t kKeyEscape = 0xff1b;

}  // namespace

bool PointerMovedAway(PointerRest& rest, double x, double y) {
  if (!rest.seen) {
    rest.seen = true;
    rest.x = x;
    rest.y = y;
    return false;
  }
  return std::fabs(x - rest.x) > kPointerSlackPixels || std::fabs(y - rest.y) > kPointerSlackPixels;
}

bool IsQuitKey(std::uint32_t keysym, bool control) {
  return keysym == kKeyLowerQ || keysym == kKeyUpperQ || keysym == kKeyEscape ||
         (control && (keysym == kKeyLowerC || keysym == kKeyUpperC));
}
