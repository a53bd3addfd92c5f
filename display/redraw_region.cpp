#include "display/redraw_region.h"

#include <algorithm>

namespace {

Rect bounding(const Rect& a, const Rect& b) {
  return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

}  // namespace

std::optional<Rect> RedrawRegion::to_draw(const std::optional<Rect>& change, int32_t age) const {
  // Age 1 holds the last picture, which differs by `change` alone; each swap further back
  // adds the change that picture's successor made.
  if (!change || age < 1 || age - 1 > known_) return std::nullopt;
  Rect region = *change;
  for (int32_t i = 0; i < age - 1; ++i) {
    if (!changes_[i]) return std::nullopt;
    region = bounding(region, *changes_[i]);
  }
  return region;
}

void RedrawRegion::presented(const std::optional<Rect>& change) {
  std::move_backward(changes_.begin(), changes_.end() - 1, changes_.end());
  changes_[0] = change;
  known_ = std::min(known_ + 1, kept);
}

void RedrawRegion::forget() {
  known_ = 0;
}
