// The three software frame records shared by the frame builder (main-loop thread) and the
// display callback (main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

enum class FrameState : int32_t { free = 1, building = 2, ready = 3, displaying = 4 };

struct display_frame {
  std::atomic<FrameState> state{FrameState::free};
  std::atomic<int64_t> order{0};  // next_frame_order when last claimed; larger is newer
  uint32_t* pixels = nullptr;     // 0xAARRGGBB, rows top first, no gaps
  int32_t width = 0;
  int32_t height = 0;
  int32_t capacity = 0;  // bytes allocated for pixels; only grows
};

struct FrameRing {
  display_frame frames[3];
  std::atomic<int64_t> next_frame_order{1};
  std::atomic<int64_t> latest_frame_order{0};
  // The builder's claim and the display callback's take-over scan all three records and
  // then change states; this mutex makes each scan-and-claim one step against the other.
  std::mutex claim_mutex;
};

FrameRing& frame_ring();
