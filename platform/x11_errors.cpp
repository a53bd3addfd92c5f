#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // the extension list, for a request's name; defines min and max
#undef min
#undef max

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/x11_error_kinds.h"

namespace {

// The handler runs inside Xlib, with the connection locked, on whichever thread read the
// error. It takes only this lock; nobody calls Xlib while holding it, so the two locks are
// never taken the other way round.
struct Trap {
  Display* display = nullptr;      // nullptr: the slot is free
  unsigned long first_serial = 0;  // the first request the trap covers
  int error_code = 0;              // the first error caught
};

struct ErrorTable {
  std::mutex lock;
  std::array<Trap, 16> traps{};  // one per connection and thread that traps at a time
  X11ReportedKinds reported;     // the kinds already written on stderr
};
ErrorTable& error_table() {
  static ErrorTable table;
  return table;
}

std::atomic<uint64_t> unexpected_errors{0};

// What the request was called, as Xlib's own handler names it: "X_GetProperty" for the core
// ones, the extension's name and the minor code for the others.
void request_name(Display* display, const XErrorEvent& error, char* out, size_t size) {
  if (error.request_code < 128) {
    char number[16];
    std::snprintf(number, sizeof(number), "%d", error.request_code);
    XGetErrorDatabaseText(display, "XRequest", number, "", out, static_cast<int>(size));
    return;
  }
  for (const _XExtension* extension = display->ext_procs; extension != nullptr;
       extension = extension->next) {
    if (extension->codes.major_opcode == error.request_code && extension->name != nullptr) {
      std::snprintf(out, size, "%s.%d", extension->name, error.minor_code);
      return;
    }
  }
  out[0] = '\0';
}

int on_protocol_error(Display* display, XErrorEvent* error) {
  ErrorTable& t = error_table();
  std::unique_lock<std::mutex> guard(t.lock);
  for (Trap& trap : t.traps) {
    if (trap.display == display && error->serial >= trap.first_serial) {
      if (trap.error_code == 0) trap.error_code = error->error_code;
      return 0;
    }
  }
  unexpected_errors.fetch_add(1);
  const X11ErrorReport report =
      t.reported.note({error->error_code, error->request_code, error->minor_code});
  if (report == X11ErrorReport::nothing) return 0;
  guard.unlock();
  char what[128] = "";
  XGetErrorText(display, error->error_code, what, sizeof(what));
  char request[128] = "";
  request_name(display, *error, request, sizeof(request));
  std::fprintf(stderr, "pilo-bot: X error %s in request %d.%d%s%s%s; going on%s\n", what,
               error->request_code, error->minor_code, request[0] != '\0' ? " (" : "", request,
               request[0] != '\0' ? ")" : "",
               report == X11ErrorReport::last_line ? ", and further X errors are not shown" : "");
  std::fflush(stderr);
  return 0;
}

}  // namespace

void x11_install_error_handler() {
  XSetErrorHandler(on_protocol_error);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  if (display == nullptr) return;
  ErrorTable& t = error_table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (size_t i = 0; i < t.traps.size(); ++i) {
    if (t.traps[i].display == nullptr) {
      // The connection is this thread's for now: its next request number holds still.
      t.traps[i] = Trap{display, NextRequest(display), 0};
      slot_ = static_cast<int>(i);
      return;
    }
  }
}

X11ErrorTrap::~X11ErrorTrap() {
  if (slot_ < 0) return;
  ErrorTable& t = error_table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.traps[static_cast<size_t>(slot_)] = Trap{};
}

bool X11ErrorTrap::failed() {
  if (display_ == nullptr) return false;
  XSync(display_, False);
  return error_code() != 0;
}

int X11ErrorTrap::error_code() const {
  if (slot_ < 0) return 0;
  ErrorTable& t = error_table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.traps[static_cast<size_t>(slot_)].error_code;
}

uint64_t x11_unexpected_errors() {
  return unexpected_errors.load();
}
