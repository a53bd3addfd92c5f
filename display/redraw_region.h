// What a redraw has to draw when the back buffer may still hold an earlier picture.
//
// After a swap the back buffer holds the picture presented `age` swaps ago (the driver's
// buffer age; 0 when its contents are unknown). Drawing only the rectangle in which the new
// picture differs from that one gives the same pixels as drawing everything, at the cost of
// the changed cells: at the prompt, one cursor cell four times a second.
//
// Pure bookkeeping without any window-system call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "display/view_rect.h"

class RedrawRegion {
 public:
  // The window rectangle to draw for a picture that differs from the last one presented in
  // `change` (nullopt: anywhere), on a back buffer of the given age. nullopt: everything.
  std::optional<Rect> to_draw(const std::optional<Rect>& change, int32_t age) const;

  // A picture went to the screen that differed from the one before it in `change`.
  void presented(const std::optional<Rect>& change);

  // Nothing on the screen or in the back buffers can be relied on any more: an exposure, a
  // new size, a picture drawn but not presented.
  void forget();

 private:
  static constexpr int32_t kept = 4;                 // deeper back buffers are drawn in full
  std::array<std::optional<Rect>, kept> changes_{};  // newest first
  int32_t known_ = 0;                                // entries of changes_ that hold
};
