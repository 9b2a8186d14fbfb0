#include "scene/drawn_boxes.h"

#include <algorithm>

namespace {

long long Area(const WindowBox& box) { return static_cast<long long>(box.width) * box.height; }

long long OverlapArea(const WindowBox& a, const WindowBox& b) {
  const int width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? static_cast<long long>(width) * height : 0;
}

// Joining costs nothing when the box around both covers no more pixels than
// the two cover together.
bool WorthJoining(const WindowBox& a, const WindowBox& b) {
  // Two 10 x 10 boxes side by side join (200 <= 200); shifted diagonally by 5 they stay apart (225
  // > 175).
  return Area(BoundingBox(a, b)) <= Area(a) + Area(b) - OverlapArea(a, b);
}

}  // namespace

WindowBox ClippedToSurface(const WindowBox& box, int width, int height) {
  const int x0 = std::max(box.x, 0);
  const int y0 = std::max(box.y, 0);
  const int x1 = std::min(box.x + box.width, width);
  const int y1 = std::min(box.y + box.height, height);
  return WindowBox{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

WindowBox BoundingBox(const WindowBox& a, const WindowBox& b) {
  // An empty box's position must not stretch the result.
  if (IsEmptyBox(a)) return b;
  if (IsEmptyBox(b)) return a;
  const int x0 = std::min(a.x, b.x);
  const int y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width);
  const int y1 = std::max(a.y + a.height, b.y + b.height);
  return WindowBox{x0, y0, x1 - x0, y1 - y0};
}

void AddDrawnBox(DrawnBoxes& list, const WindowBox& box) {
  if (IsEmptyBox(box)) return;
  if (list.count == kMaxDrawnBoxes) {
    WindowBox& last = list.boxes[kMaxDrawnBoxes - 1];
    last = BoundingBox(last, box);
    return;
  }
  list.boxes[static_cast<std::size_t>(list.count++)] = box;
}

void AddDrawnBoxes(DrawnBoxes& list, const DrawnBoxes& more) {
  for (int i = 0; i < more.count; ++i) AddDrawnBox(list, more.boxes[static_cast<std::size_t>(i)]);
}

void MergeDrawnBoxes(DrawnBoxes& list) {
  bool joined = true;
  while (joined) {
    joined = false;
    for (int i = 0; i < list.count && !joined; ++i) {
      for (int j = i + 1; j < list.count && !joined; ++j) {
        WindowBox& a = list.boxes[static_cast<std::size_t>(i)];
        const WindowBox& b = list.boxes[static_cast<std::size_t>(j)];
        if (!WorthJoining(a, b)) continue;
        a = BoundingBox(a, b);
        // The last box fills the freed slot, so order is not kept. The scan then restarts, since
        // the grown box may now suit pairs already refused; each join lowers the count, so this
        // ends.
        list.boxes[static_cast<std::size_t>(j)] =
            list.boxes[static_cast<std::size_t>(--list.count)];
        joined = true;
      }
    }
  }
}
