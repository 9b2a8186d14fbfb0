#include <gtest/gtest.h>

#include <vector>

#include "scene/drawn_boxes.h"

namespace {

bool Covers(const DrawnBoxes& list, int x, int y) {
  for (int i = 0; i < list.count; ++i) {
    const WindowBox& b = list.boxes[static_cast<std::size_t>(i)];
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return true;
  }
  return false;
}

DrawnBoxes ListOf(const std::vector<WindowBox>& boxes) {
  DrawnBoxes list;
  for (const WindowBox& box : boxes) AddDrawnBox(list, box);
  return list;
}

// A pixel left out of the clear keeps the frame before's light; one left
// out of the present keeps the window's old picture. Joining boxes must
// lose neither, and joins only where it costs no extra pixel.
TEST(DrawnBoxes, JoiningKeepsEveryPixelAndJoinsOnlyForFree) {
  struct Case {
    std::vector<WindowBox> boxes;
    int joinedCount;
  };
  const Case cases[] = {
      {{{0, 0, 10, 10}, {2, 2, 3, 3}}, 1},                  // one inside the other
      {{{0, 0, 10, 10}, {0, 0, 10, 10}}, 1},                // the same box twice
      {{{0, 0, 10, 10}, {10, 0, 10, 10}}, 1},               // side by side, one row of boxes
      {{{0, 0, 10, 10}, {30, 30, 5, 5}}, 2},                // apart: their hull would cost
      {{{0, 0, 10, 10}, {5, 5, 10, 10}}, 2},                // overlapping corners: ditto
      {{{0, 0, 4, 4}, {0, 0, 0, 9}, {3, 3, 0, 0}}, 1},      // empty boxes are not kept
      {{{0, 0, 40, 5}, {0, 5, 40, 5}, {0, 10, 40, 5}}, 1},  // a chain joins in turn
      {{{0, 0, 8, 8}, {20, 0, 8, 8}, {4, 0, 20, 8}}, 1},    // a bridge joins the two apart
  };
  for (const Case& c : cases) {
    DrawnBoxes list = ListOf(c.boxes);
    const DrawnBoxes before = list;
    MergeDrawnBoxes(list);
    EXPECT_EQ(list.count, c.joinedCount) << "case with first box at " << c.boxes[0].x;
    for (int y = -1; y < 50; ++y) {
      for (int x = -1; x < 50; ++x) {
        ASSERT_TRUE(!Covers(before, x, y) || Covers(list, x, y)) << x << "," << y;
      }
    }
  }
}

// More boxes than the list holds: the last one grows over the rest.
TEST(DrawnBoxes, AFullListStillCoversEveryBoxAdded) {
  DrawnBoxes list;
  for (int i = 0; i < kMaxDrawnBoxes + 5; ++i) AddDrawnBox(list, WindowBox{i * 3, 0, 1, 1});
  EXPECT_EQ(list.count, kMaxDrawnBoxes);
  for (int i = 0; i < kMaxDrawnBoxes + 5; ++i) EXPECT_TRUE(Covers(list, i * 3, 0)) << i;
}

}  // namespace
