// How the terminal's text follows the posts, without any accessibility-library call: which post
// is shown when, what each update announces and in which order, when the rows that left go
// again, and the terminal's name. The accessibility thread (accessible_console.cpp) keeps one,
// hands it the posts and the time, and turns what it hears into the terminal's events; the
// tests hand it times of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/screen_reader/screen_post.h"
#include "desktop/screen_reader/screen_text.h"
#include "desktop/scrollback/history.h"

// A post is shown once no newer one came for this long (builds come every 32 ms or so while
// the screen changes), or once the first of the posts held came this long ago.
inline constexpr int64_t screen_still_us = 50'000;
inline constexpr int64_t screen_held_longest_us = 250'000;
// Rows that left stay above the page this long after they were inserted: a screen reader
// reads an insertion's rows from the text as it then is, a few milliseconds after the event.
inline constexpr int64_t rows_above_kept_us = 500'000;

// What the terminal tells the desktop, in the order it happens.
class TerminalSink {
 public:
  // The text already shows `change` when this is called: a screen reader asked for the text
  // while it hears of the change finds it there.
  virtual void text_changed(const TextChange& change) = 0;
  // The terminal's name is now `name` (view_position_text): said only when it differs from
  // the name before, which screen readers would speak again.
  virtual void name_changed(const std::string& name) = 0;

 protected:
  ~TerminalSink() = default;
};

class TerminalUpdates {
 public:
  // The rows that left are read from `history`, which outlives this.
  explicit TerminalUpdates(const History& history) : history_(history) {}

  // A post came at `now_us` (microseconds of a monotonic clock); it replaces one held, whose
  // memory goes back to the mailbox.
  void receive(std::unique_ptr<ScreenSnapshot> snapshot, int64_t now_us);
  // What is due at `now_us`: the held post once the screen has been still, or the rows that
  // left once they have stood above the page long enough. Each change reaches `sink` once the
  // text shows it.
  void step(int64_t now_us, TerminalSink& sink);
  // When step has something to do next; -1 while nothing is due before another post.
  int64_t next_due_us() const;

  const ScreenText& text() const { return text_; }
  // Characters at the top of the text that are rows that left, not the rows on view.
  int32_t rows_above() const { return rows_above_; }
  // Of the page the text came from.
  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }

 private:
  int64_t held_due_us() const;  // when the held post is shown
  void show(std::unique_ptr<ScreenSnapshot> snapshot, int64_t now_us, TerminalSink& sink);
  void emit(const std::vector<TextChange>& changes, TerminalSink& sink);

  const History& history_;
  ScreenText text_;                       // what the terminal reads now
  std::unique_ptr<ScreenSnapshot> held_;  // the newest post, not yet shown
  int64_t held_first_us_ = 0;             // when the first post not yet shown came
  int64_t held_last_us_ = 0;              // when the newest came
  int32_t columns_ = 80;
  int32_t rows_ = 25;
  // The history's line number of the text's top row (at the bottom: the rows that had left
  // the page when it was shown; those after it are the ones not yet announced); -1 before the
  // first screen.
  int64_t shown_line_ = -1;
  bool shown_at_bottom_ = true;    // the text is the page, not a view scrolled back
  int32_t rows_above_ = 0;         // characters of rows that left, still above the page
  int64_t rows_above_due_us_ = 0;  // when they go, while there are any
  std::string name_;               // the terminal's name as last set: none at first
};
