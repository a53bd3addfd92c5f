#include "platform/key_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t not_reached = 0;
constexpr int64_t stuck_after_ns = 1'000'000'000;

// The followed press. Every stage is stamped by compare-exchange from not_reached, so a stage
// is stamped once whichever thread gets there; a stamp that lands across a restart makes the
// stages run backwards, and such a press is dropped rather than printed.
struct FollowedPress {
  std::atomic<int64_t> stamps[key_stage_count] = {};
  std::atomic<int64_t> frame_order{0};  // the frame that first showed the echo
};

FollowedPress& followed() {
  static FollowedPress& press = *new FollowedPress;  // stamped from threads until _exit
  return press;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t stamp_of(KeyStage stage) {
  return followed().stamps[static_cast<int32_t>(stage)].load();
}

bool stamp(KeyStage stage) {
  int64_t expected = not_reached;
  return followed().stamps[static_cast<int32_t>(stage)].compare_exchange_strong(expected, now_ns());
}

// Stage 0 first: until it is set again no other stage can be stamped.
void forget(FollowedPress& p) {
  for (std::atomic<int64_t>& stamp : p.stamps)
    stamp.store(not_reached);
  p.frame_order.store(0);
}

// A new press is followed unless another one's echo is on its way to the screen.
void start_following() {
  FollowedPress& p = followed();
  const int64_t started = stamp_of(KeyStage::x_event_read);
  const bool echo_on_its_way = started != not_reached &&
                               stamp_of(KeyStage::echo_printed) != not_reached &&
                               now_ns() - started < stuck_after_ns;
  if (echo_on_its_way) return;
  forget(p);
  p.stamps[0].store(now_ns());
}

void report_and_forget() {
  FollowedPress& p = followed();
  int64_t stamps[key_stage_count];
  for (int32_t i = 0; i < key_stage_count; ++i)
    stamps[i] = p.stamps[i].load();
  forget(p);
  bool in_order = true;
  for (int32_t i = 1; i < key_stage_count; ++i)
    in_order = in_order && stamps[i] >= stamps[i - 1];
  if (!in_order) return;
  std::fprintf(stderr, "key trace us:");
  for (int32_t i = 1; i < key_stage_count; ++i)
    std::fprintf(stderr, " %lld", static_cast<long long>((stamps[i] - stamps[0]) / 1000));
  std::fprintf(stderr, "\n");
}

}  // namespace

bool key_trace_enabled() {
  static const bool enabled = std::getenv("PILO_KEY_TRACE") != nullptr;
  return enabled;
}

void key_trace_mark(KeyStage stage) {
  if (!key_trace_enabled()) return;
  if (stage == KeyStage::x_event_read) {
    start_following();
    return;
  }
  const int32_t index = static_cast<int32_t>(stage);
  if (followed().stamps[index - 1].load() == not_reached) return;
  if (stamp(stage) && stage == KeyStage::swapped) report_and_forget();
}

bool key_trace_echo_pending() {
  if (!key_trace_enabled()) return false;
  return stamp_of(KeyStage::echo_printed) != not_reached &&
         stamp_of(KeyStage::frame_published) == not_reached;
}

void key_trace_frame_published(int64_t order) {
  if (!key_trace_enabled() || stamp_of(KeyStage::echo_printed) == not_reached) return;
  int64_t expected = 0;
  if (followed().frame_order.compare_exchange_strong(expected, order)) {
    stamp(KeyStage::frame_published);
  }
}

void key_trace_frame_taken(int64_t order) {
  if (!key_trace_enabled() || stamp_of(KeyStage::frame_published) == not_reached) return;
  if (order >= followed().frame_order.load()) key_trace_mark(KeyStage::redraw_taken);
}
