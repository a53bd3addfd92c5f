// X protocol errors, for the whole process.
//
// Xlib's own handler prints an error and calls exit(1) from whichever thread read it, with
// the other threads still running. Here an error ends nothing: one expected where it may
// happen (a requestor that closed its window, a window gone before a request about it) is
// caught by the X11ErrorTrap around those requests; any other is written on stderr once per
// kind, for the kinds x11_error_kinds.h has room for, and the program goes on. A lost display is
// not a protocol error: x11_end_on_lost_display (x11_window.h) still ends the process for it.
#pragma once

#include <cstdint>

typedef struct _XDisplay Display;  // as Xlib declares it

// Installs the process's protocol-error handler. At start-up, before any thread or
// connection; again once the window library is up, in case a library put its own in place.
void x11_install_error_handler();

// Errors of `display`'s requests sent while the trap stands are caught by it, whichever
// thread reads them. A trap is for one connection used by one thread at a time.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far (one round trip), then
  // says whether any of those sent since the trap was set failed.
  bool failed();
  // The first error caught (Xlib's error code, 0 when none).
  int error_code() const;

 private:
  int slot_ = -1;  // -1: no slot was free, and errors go to the process's handler
  Display* display_ = nullptr;
};

// Protocol errors that came to the process's handler, caught by no trap (tests).
uint64_t x11_unexpected_errors();
