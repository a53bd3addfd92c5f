// Which unexpected X protocol errors reach stderr: the first of each kind, for as many kinds
// as the table holds. A program that keeps failing the same way says so once; one that fails
// in ever new ways (a request sent in a loop about windows that keep going) says so for the
// kinds that fit, then once that it stops, and then nothing, instead of a line per error.
//
// Pure: no Xlib here. x11_errors.cpp keeps one table for the process, under its lock.
#pragma once

#include <array>
#include <cstddef>

// An error's kind: its error code, the request's major code and minor code.
struct X11ErrorKind {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
  bool operator==(const X11ErrorKind&) const = default;
};

enum class X11ErrorReport {
  line,       // the first of its kind: written
  last_line,  // the first of a kind the full table cannot hold: written, saying it is the last
  nothing,    // a kind written before, or any error after the last line
};

class X11ReportedKinds {
 public:
  static constexpr size_t capacity = 32;

  X11ErrorReport note(const X11ErrorKind& kind) {
    if (closed_) return X11ErrorReport::nothing;
    for (size_t i = 0; i < count_; ++i) {
      if (kinds_[i] == kind) return X11ErrorReport::nothing;
    }
    if (count_ == kinds_.size()) {
      closed_ = true;
      return X11ErrorReport::last_line;
    }
    kinds_[count_++] = kind;
    return X11ErrorReport::line;
  }

 private:
  std::array<X11ErrorKind, capacity> kinds_{};  // the kinds written, first count_ of them
  size_t count_ = 0;
  bool closed_ = false;  // the last line was written: nothing more is
};
