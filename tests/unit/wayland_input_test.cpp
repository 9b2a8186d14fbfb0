// What ends a saver from the keyboard and the pointer, driven in process
// through the Wayland host's seam: no packaged tool injects pointer events
// into a compositor here.
#include <gtest/gtest.h>

#include "host/wayland/wayland_input.h"

namespace {

TEST(InputRules, APointerMoveEndsFullScreenOnlyBeyondAFewPixels) {
  const struct {
    bool fullscreen;
    double x, y;
    bool quits;
  } moves[] = {
      // The first position seen is the rest; 4 px either way is slack.
      {true, 300.0, 200.0, false},  {true, 304.0, 196.0, false},  {true, 300.0, 204.5, true},
      {false, 300.0, 200.0, false}, {false, 900.0, 700.0, false},
  };
  for (const auto& move : moves) {
    WaylandHost host;
    host.fullscreen = move.fullscreen;
    TakePointerPosition(host, 300.0, 200.0);
    TakePointerPosition(host, move.x, move.y);
    EXPECT_EQ(host.quit, move.quits) << move.fullscreen << " " << move.x << "," << move.y;
  }
}

TEST(InputRules, AWindowQuitsOnItsKeysAndFullScreenOnAnyKey) {
  const struct {
    bool fullscreen;
    xkb_keysym_t key;
    bool control;
    bool quits;
  } keys[] = {
      {false, XKB_KEY_q, false, true},      {false, XKB_KEY_Q, false, true},
      {false, XKB_KEY_Escape, false, true}, {false, XKB_KEY_c, true, true},
      {false, XKB_KEY_c, false, false},     {false, XKB_KEY_a, false, false},
      {false, XKB_KEY_space, true, false},  {true, XKB_KEY_a, false, true},
      {true, XKB_KEY_Shift_L, false, true},
  };
  for (const auto& key : keys) {
    WaylandHost host;
    host.fullscreen = key.fullscreen;
    TakeKey(host, key.key, key.control);
    EXPECT_EQ(host.quit, key.quits) << key.fullscreen << " " << key.key << " " << key.control;
  }
}

}  // namespace
