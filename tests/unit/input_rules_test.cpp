// The pointer's slack, the rule every Linux host applies (the keys and the
// pointer through a host's seam are in wayland_input_test.cpp).
#include <gtest/gtest.h>

#include "host/linux/input_rules.h"

namespace {

TEST(InputRules, TheRestIsTheFirstPositionSeen) {
  PointerRest rest;
  EXPECT_FALSE(PointerMovedAway(rest, 10, 10));
  EXPECT_FALSE(PointerMovedAway(rest, 14, 6));
  EXPECT_TRUE(PointerMovedAway(rest, 5, 10));
}

}  // namespace
