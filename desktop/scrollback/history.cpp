// The ring of rows, the view's position and the cells a scrolled-back view shows.
#include "desktop/scrollback/history.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t blank_character = 32;
constexpr uint8_t blank_attribute = 0x07;

void fill_blank(uint8_t* cells, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    cells[2 * i] = blank_character;
    cells[2 * i + 1] = blank_attribute;
  }
}

}  // namespace

std::optional<int32_t> parse_history_rows(const std::string& text) {
  // Digits only: no sign, no spaces, no hexadecimal, nothing after the number.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t rows = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (rows > max_history_rows) return std::nullopt;
  return static_cast<int32_t>(rows);
}

bool History::reset(int32_t capacity, int32_t columns) {
  capacity_ = 0;
  view_rows_ = 0;
  columns_ = std::max<int32_t>(columns, 0);
  words_per_row_ = (static_cast<size_t>(columns_) * 2 + 7) / 8;
  words_.reset();
  wrapped_.reset();
  next_slot_ = 0;
  kept_.store(0);
  writing_.store(-1);
  let_go_.store(0);
  taken_back_.store(0);
  view_top_.store(at_bottom);
  if (capacity <= 0 || columns_ == 0) return true;
  // Left unwritten until rows come: a large history costs no memory it does not hold yet.
  words_.reset(new (std::nothrow) uint64_t[static_cast<size_t>(capacity) * words_per_row_]);
  wrapped_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
  if (!words_ || !wrapped_) {
    words_.reset();
    wrapped_.reset();
    return false;
  }
  capacity_ = capacity;
  view_rows_ = capacity;
  return true;
}

void History::keep(const uint8_t* cells, int32_t columns, bool wrapped) {
  if (capacity_ == 0) return;
  const int64_t row = kept_.load(std::memory_order_relaxed);
  // Says which row the slot is becoming before any byte of it changes: the bytes go in with
  // release stores, so a reader that sees a byte of this row also sees this (read() checks
  // it). On x86 a release store is a plain store.
  writing_.store(row, std::memory_order_relaxed);
  const size_t slot = next_slot_;
  next_slot_ = slot + 1 == static_cast<size_t>(capacity_) ? 0 : slot + 1;
  // Eight bytes a store: this runs at every scroll, and a byte a store cost the print path
  // an eighth more.
  uint64_t* out = words_.get() + slot * words_per_row_;
  const size_t source_bytes = static_cast<size_t>(std::clamp<int32_t>(columns, 0, columns_)) * 2;
  for (size_t w = 0; w < words_per_row_; ++w) {
    const size_t at = w * 8;
    uint8_t bytes[8];
    if (at + 8 <= source_bytes) {
      std::memcpy(bytes, cells + at, 8);
    } else {
      for (size_t b = 0; b < 8; ++b) {
        const size_t i = at + b;
        bytes[b] = i < source_bytes ? cells[i] : i % 2 == 0 ? blank_character : blank_attribute;
      }
    }
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    std::atomic_ref<uint64_t>(out[w]).store(word, std::memory_order_release);
  }
  std::atomic_ref<uint8_t>(wrapped_[slot])
      .store(static_cast<uint8_t>(wrapped ? 1 : 0), std::memory_order_release);
  if (row + 1 - capacity_ > let_go_.load(std::memory_order_relaxed))
    let_go_.store(row + 1 - capacity_, std::memory_order_relaxed);
  kept_.store(row + 1, std::memory_order_release);
}

void History::take_back(int64_t rows) {
  const int64_t kept_now = kept_.load(std::memory_order_relaxed);
  const int64_t back = std::clamp<int64_t>(rows, 0, kept_now - ring_oldest(kept_now));
  if (back == 0) return;
  const int64_t kept_then = kept_now - back;
  // Lines from kept_then on will be kept anew in the same slots: a reader of one of them
  // must be able to tell (read() compares this count before and after).
  taken_back_.fetch_add(1, std::memory_order_relaxed);
  next_slot_ = static_cast<size_t>(kept_then % capacity_);
  kept_.store(kept_then, std::memory_order_release);
  // A view whose top row came back would show the page's rows as if they were history, and
  // jump once rows come again: it goes to the bottom. The main thread may move it meanwhile;
  // its move then wins.
  int64_t top = view_top_.load(std::memory_order_relaxed);
  if (top >= kept_then) view_top_.compare_exchange_strong(top, at_bottom);
}

int64_t History::ring_oldest(int64_t kept) const {
  return std::max<int64_t>({0, kept - capacity_, let_go_.load(std::memory_order_relaxed)});
}

int64_t History::oldest(int64_t kept) const {
  return std::max(ring_oldest(kept), kept - view_rows_);
}

bool History::read(int64_t line, uint8_t* cells, int32_t columns, bool* wrapped) const {
  const int64_t taken_back_before = taken_back_.load(std::memory_order_acquire);
  const int64_t kept_before = kept();
  if (capacity_ == 0 || line < 0 || line >= kept_before || line < ring_oldest(kept_before))
    return false;
  const size_t slot = static_cast<size_t>(line % capacity_);
  const uint64_t* in = words_.get() + slot * words_per_row_;
  const int32_t copied = std::clamp<int32_t>(columns, 0, columns_);
  const size_t wanted = static_cast<size_t>(copied) * 2;
  for (size_t at = 0; at < wanted; at += 8) {
    const uint64_t word = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(in[at / 8]))
                              .load(std::memory_order_acquire);
    std::memcpy(cells + at, &word, std::min<size_t>(8, wanted - at));
  }
  fill_blank(cells + wanted, columns - copied);
  const bool row_wrapped =
      std::atomic_ref<uint8_t>(wrapped_[slot]).load(std::memory_order_acquire) != 0;
  // A row kept meanwhile may have written into this slot, the row `capacity` lines on: having
  // acquired any byte of it, this sees its writer's announcement.
  if (writing_.load(std::memory_order_relaxed) >= line + capacity_) return false;
  if (taken_back_.load(std::memory_order_relaxed) != taken_back_before) return false;
  if (wrapped != nullptr) *wrapped = row_wrapped;
  return true;
}

int64_t History::rows_up(int64_t kept) const {
  return view_rows_up(view_top(), kept, oldest(kept));
}

bool History::scroll(int64_t rows) {
  const int64_t kept_now = kept();
  const int64_t oldest_now = oldest(kept_now);
  const int64_t before = view_rows_up(view_top(), kept_now, oldest_now);
  const int64_t top = moved_view_top(before, rows, kept_now, oldest_now);
  view_top_.store(top, std::memory_order_relaxed);
  return view_rows_up(top, kept_now, oldest_now) != before;
}

bool History::scroll_to_oldest() {
  return scroll(-kept());
}

bool History::scroll_to_bottom() {
  return scroll(rows_up());
}

History& history() {
  // Never destroyed: the frame builder may still read it while the process ends.
  static History& the_history = *new History;
  return the_history;
}

int64_t view_rows_up(int64_t top, int64_t kept, int64_t oldest) {
  if (top == History::at_bottom) return 0;
  return std::max<int64_t>(0, kept - std::max(top, oldest));
}

int64_t moved_view_top(int64_t rows_up, int64_t rows, int64_t kept, int64_t oldest) {
  const int64_t up = std::clamp<int64_t>(rows_up - rows, 0, std::max<int64_t>(0, kept - oldest));
  return up == 0 ? History::at_bottom : kept - up;
}

void compose_view(const History& history, int64_t kept, int64_t rows_up, const uint8_t* page_cells,
                  int32_t columns, int32_t rows, uint8_t* out) {
  const size_t row_bytes = static_cast<size_t>(columns) * 2;
  for (int32_t y = 0; y < rows; ++y) {
    const int64_t line = kept - rows_up + y;
    uint8_t* target = out + static_cast<size_t>(y) * row_bytes;
    if (line >= kept) {
      std::memcpy(target, page_cells + static_cast<size_t>(line - kept) * row_bytes, row_bytes);
    } else if (!history.read(line, target, columns)) {
      fill_blank(target, columns);
    }
  }
}

std::string position_marker(int64_t rows_up, int64_t held) {
  std::string marker = "[";
  marker += std::to_string(rows_up);
  marker += '/';
  marker += std::to_string(held);
  marker += ']';
  return marker;
}

void overlay_position_marker(uint8_t* cells, int32_t columns, int64_t rows_up, int64_t held) {
  const std::string marker = position_marker(rows_up, held);
  const int32_t length = std::min<int32_t>(static_cast<int32_t>(marker.size()), columns);
  const int32_t first = columns - length;
  for (int32_t i = 0; i < length; ++i) {
    cells[2 * (first + i)] = static_cast<uint8_t>(marker[marker.size() - length + i]);
    cells[2 * (first + i) + 1] = position_marker_attribute;
  }
}
