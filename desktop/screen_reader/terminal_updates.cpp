// Posts held until the screen is still, turned into the terminal's text and its changes.
#include "desktop/screen_reader/terminal_updates.h"

#include <algorithm>
#include <utility>

void TerminalUpdates::receive(std::unique_ptr<ScreenSnapshot> snapshot, int64_t now_us) {
  if (!snapshot) return;
  if (held_) {
    give_back_screen(std::move(held_));
  } else {
    held_first_us_ = now_us;
  }
  held_ = std::move(snapshot);
  held_last_us_ = now_us;
}

int64_t TerminalUpdates::held_due_us() const {
  return std::min(held_last_us_ + screen_still_us, held_first_us_ + screen_held_longest_us);
}

int64_t TerminalUpdates::next_due_us() const {
  int64_t due = held_ ? held_due_us() : -1;
  if (rows_above_ > 0 && (due < 0 || rows_above_due_us_ < due)) due = rows_above_due_us_;
  return due;
}

void TerminalUpdates::step(int64_t now_us, TerminalSink& sink) {
  if (held_ && now_us >= held_due_us()) {
    show(std::move(held_), now_us, sink);
    return;
  }
  // Read by now: they leave from the top, and the caret follows.
  if (rows_above_ > 0 && now_us >= rows_above_due_us_) {
    emit(rows_above_changes(text_, rows_above_), sink);
    rows_above_ = 0;
  }
}

void TerminalUpdates::emit(const std::vector<TextChange>& changes, TerminalSink& sink) {
  for (const TextChange& change : changes) {
    apply_text_change(text_, change);
    sink.text_changed(change);
  }
}

void TerminalUpdates::show(std::unique_ptr<ScreenSnapshot> snapshot, int64_t now_us,
                           TerminalSink& sink) {
  ScreenCells cells{snapshot->columns, snapshot->rows, std::move(snapshot->characters)};
  ScreenText next = screen_text(cells, snapshot->cursor_column, snapshot->cursor_row);
  snapshot->characters = std::move(cells.characters);  // its memory goes back for reuse
  columns_ = std::max(snapshot->columns, 1);
  rows_ = std::max(snapshot->rows, 1);
  const ScreenPlace place = snapshot->place;
  give_back_screen(std::move(snapshot));

  const int64_t top_line = place.kept - place.rows_up;
  const bool at_bottom = place.rows_up == 0;
  if (rows_above_ > 0) {
    // The rows that left at the last update go first; the update's own caret event follows.
    std::vector<TextChange> dropped = rows_above_changes(text_, rows_above_);
    dropped.pop_back();
    emit(dropped, sink);
    rows_above_ = 0;
  }
  std::vector<TextChange> changes;
  bool moved = false;
  if (shown_line_ < 0) {
    changes = bottom_changes(text_, {}, next);
  } else if (at_bottom && shown_at_bottom_) {
    BottomUpdate update =
        changes_at_bottom(history_, text_, shown_line_, next, place.kept, columns_);
    changes = std::move(update.changes);
    rows_above_ = update.rows_above;
  } else {
    // Rows that left while the view was scrolled back are not read out on its way down: the
    // user was reading elsewhere, and they stay in the history to be scrolled to.
    moved = top_line != shown_line_ || at_bottom != shown_at_bottom_;
    changes = view_changes(text_, next, top_line - shown_line_, at_bottom);
  }
  emit(changes, sink);
  shown_line_ = top_line;
  shown_at_bottom_ = at_bottom;
  // Counted from the newest insertion.
  rows_above_due_us_ = now_us + rows_above_kept_us;
  // The view's place is the terminal's name, which screen readers speak when it changes and
  // when asked where they are. It comes after the rows: Orca cuts the speech it is in the
  // middle of for it, so the user hears where the view went, and reviews its rows from there.
  // A view held at the top of a full history moves on with every row that comes, and stays as
  // many rows up: its name is the same, and set again it would be spoken again.
  if (moved) {
    std::string name = view_position_text(place.rows_up);
    if (name != name_) {
      name_ = std::move(name);
      sink.name_changed(name_);
    }
  }
}
