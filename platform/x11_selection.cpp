#include "platform/x11_selection.h"

#include <array>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/code_page.h"
#include "platform/x11_errors.h"

namespace {

struct Atoms {
  Atom clipboard = None, targets = None, timestamp = None, utf8_string = None, incr = None;
  Atom paste_property = None;  // where an owner puts the text we asked for
};

// What a transfer into this window has reached.
struct Transfer {
  bool active = false;
  X11Selection selection = X11Selection::primary;
  Atom target = None;  // UTF8_STRING first, then STRING
  unsigned long time = 0;
  size_t max_bytes = 0;
  X11TextHandler on_text = nullptr;
  bool incremental = false;  // the owner sends pieces; an empty one ends it
  Atom type = None;          // of the text, once known
  std::string data;          // at most max_bytes
};

struct Selections {
  Display* display = nullptr;  // the window library's connection
  Window window = 0;
  Atoms atoms;
  std::array<std::string, 2> texts;      // what each selection hands out
  std::array<bool, 2> owned{};           // by this window, as far as we know
  std::array<unsigned long, 2> since{};  // the time each was taken
  X11SelectionLost on_lost = nullptr;
  Transfer transfer;
};
Selections selections;  // main thread

size_t index_of(X11Selection selection) {
  return selection == X11Selection::primary ? 0 : 1;
}

Atom atom_of(X11Selection selection) {
  return selection == X11Selection::primary ? XA_PRIMARY : selections.atoms.clipboard;
}

bool selection_of(Atom atom, X11Selection& selection) {
  if (atom == XA_PRIMARY) {
    selection = X11Selection::primary;
  } else if (atom == selections.atoms.clipboard && atom != None) {
    selection = X11Selection::clipboard;
  } else {
    return false;
  }
  return true;
}

// ---- Answering requests -----------------------------------------------------------------------

std::string latin1_of(const std::string& utf8) {
  // STRING is Latin-1; what it cannot carry becomes '?', as a reader of the old type expects
  // one character for one.
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto [c, length] = utf8_character_at(utf8, i);
    out.push_back(c != 0 && c <= 0xFF ? static_cast<char>(c) : '?');
    i += length;
  }
  return out;
}

std::string utf8_of_latin1(const std::string& latin1) {
  std::string out;
  for (const char c : latin1)
    append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// The property the answer goes to, or None when the request is refused.
Atom answer(const XSelectionRequestEvent& request, X11Selection selection) {
  Selections& s = selections;
  const Atoms& a = s.atoms;
  const size_t i = index_of(selection);
  // A requestor from before ICCCM names no property: the target serves as one.
  const Atom property = request.property != None ? request.property : request.target;
  if (!s.owned[i] || (request.time != CurrentTime && request.time < s.since[i])) return None;
  Display* d = s.display;
  const Window to = request.requestor;
  if (request.target == a.targets) {
    const std::vector<long> targets{static_cast<long>(a.targets), static_cast<long>(a.timestamp),
                                    static_cast<long>(a.utf8_string), static_cast<long>(XA_STRING)};
    XChangeProperty(d, to, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()),
                    static_cast<int>(targets.size()));
    return property;
  }
  if (request.target == a.timestamp) {
    const long time = static_cast<long>(s.since[i]);
    XChangeProperty(d, to, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return property;
  }
  std::string text;
  Atom type = None;
  if (request.target == a.utf8_string) {
    text = s.texts[i];
    type = a.utf8_string;
  } else if (request.target == XA_STRING) {
    text = latin1_of(s.texts[i]);
    type = XA_STRING;
  } else {
    return None;
  }
  // A whole screen is at most 2,000 cells of 3 bytes and 24 line ends, well inside the 16 KiB
  // that every server takes in one request: the text always goes in one piece.
  if (text.size() + 64 > static_cast<size_t>(XMaxRequestSize(d)) * 4) return None;
  XChangeProperty(d, to, property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
  return property;
}

void on_selection_request(const XSelectionRequestEvent& request) {
  Selections& s = selections;
  X11Selection selection;
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = s.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  // A program may ask and close its window before the answer is there: writing the property
  // or sending the notice is then an error of that request, expected here.
  X11ErrorTrap trap(s.display);
  reply.xselection.property =
      selection_of(request.selection, selection) ? answer(request, selection) : None;
  XSendEvent(s.display, request.requestor, False, NoEventMask, &reply);
  trap.failed();  // waits for the errors of the requestor's window, if any
}

void on_selection_clear(const XSelectionClearEvent& clear) {
  Selections& s = selections;
  X11Selection selection;
  if (!selection_of(clear.selection, selection)) return;
  const size_t i = index_of(selection);
  s.owned[i] = false;
  s.texts[i].clear();
  if (s.on_lost != nullptr) s.on_lost(selection);
}

// ---- Fetching a text ----------------------------------------------------------------------------

void finish_transfer() {
  Transfer& t = selections.transfer;
  t.active = false;
  const std::string text = t.type == XA_STRING ? utf8_of_latin1(t.data) : t.data;
  const X11TextHandler on_text = t.on_text;
  const X11Selection selection = t.selection;
  t.data.clear();
  t.data.shrink_to_fit();
  if (on_text != nullptr && !text.empty()) on_text(selection, text);
}

void ask_owner(Transfer& t) {
  const Selections& s = selections;
  XConvertSelection(s.display, atom_of(t.selection), t.target, s.atoms.paste_property, s.window,
                    t.time);
  XFlush(s.display);
}

// Reads the transfer property whole and deletes it, which for a piece of an incremental
// transfer asks the owner for the next one. Keeps what fits into max_bytes. The number of
// bytes the property held; its type through `type`.
size_t take_property(Atom& type) {
  Selections& s = selections;
  Transfer& t = s.transfer;
  size_t total = 0;
  long offset = 0;  // in 32-bit units, as the protocol counts
  for (;;) {
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0, bytes_after = 0;
    unsigned char* data = nullptr;
    constexpr long piece = 64 * 1024;  // 256 KiB a round trip
    if (XGetWindowProperty(s.display, s.window, s.atoms.paste_property, offset, piece, False,
                           AnyPropertyType, &actual_type, &format, &items, &bytes_after,
                           &data) != Success) {
      break;
    }
    type = actual_type;
    const size_t bytes = format == 8 ? items : format == 16 ? items * 2 : items * 4;
    if (format == 8 && data != nullptr && t.data.size() < t.max_bytes) {
      t.data.append(reinterpret_cast<const char*>(data),
                    std::min(bytes, t.max_bytes - t.data.size()));
    }
    if (data != nullptr) XFree(data);
    total += bytes;
    if (bytes_after == 0 || actual_type == None) break;
    offset += static_cast<long>(format == 32 ? items : bytes / 4);
  }
  XDeleteProperty(s.display, s.window, s.atoms.paste_property);
  XFlush(s.display);
  return total;
}

void on_selection_notify(const XSelectionEvent& notice) {
  Selections& s = selections;
  Transfer& t = s.transfer;
  if (!t.active || t.incremental || notice.requestor != s.window ||
      notice.selection != atom_of(t.selection) || notice.target != t.target) {
    return;
  }
  if (notice.property == None) {
    // Refused: an owner of the old kind may still have Latin-1.
    if (t.target == s.atoms.utf8_string) {
      t.target = XA_STRING;
      ask_owner(t);
    } else {
      t.active = false;
    }
    return;
  }
  Atom type = None;
  take_property(type);
  if (type == s.atoms.incr) {
    // The deletion above told the owner to start; the pieces come as property changes.
    t.incremental = true;
    t.data.clear();
    return;
  }
  t.type = type;
  finish_transfer();
}

void on_property_notify(const XPropertyEvent& change) {
  Selections& s = selections;
  Transfer& t = s.transfer;
  if (!t.active || !t.incremental || change.window != s.window ||
      change.atom != s.atoms.paste_property || change.state != PropertyNewValue) {
    return;
  }
  Atom type = None;
  const size_t bytes = take_property(type);
  if (type != None && type != s.atoms.incr) t.type = type;
  if (bytes == 0) finish_transfer();  // the empty piece ends the transfer
}

}  // namespace

void x11_install_selections(Display* display, X11WindowId window) {
  Selections& s = selections;
  s = Selections{};  // a new connection owns nothing yet
  s.display = display;
  s.window = window;
  s.atoms.clipboard = XInternAtom(display, "CLIPBOARD", False);
  s.atoms.targets = XInternAtom(display, "TARGETS", False);
  s.atoms.timestamp = XInternAtom(display, "TIMESTAMP", False);
  s.atoms.utf8_string = XInternAtom(display, "UTF8_STRING", False);
  s.atoms.incr = XInternAtom(display, "INCR", False);
  s.atoms.paste_property = XInternAtom(display, "PILO_BOT_PASTE", False);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) != 0) {
    XSelectInput(display, window, attributes.your_event_mask | PropertyChangeMask);
  }
  // A requestor's errors are caught by the process's handler, which the program installs at
  // start-up; a test that uses the selections alone needs it too.
  x11_install_error_handler();
}

bool x11_own_selections(const std::string& utf8, unsigned long time) {
  Selections& s = selections;
  if (s.display == nullptr) return false;
  bool any = false;
  for (const X11Selection selection : {X11Selection::primary, X11Selection::clipboard}) {
    const size_t i = index_of(selection);
    XSetSelectionOwner(s.display, atom_of(selection), s.window, time);
    s.owned[i] = XGetSelectionOwner(s.display, atom_of(selection)) == s.window;
    s.texts[i] = s.owned[i] ? utf8 : std::string();
    s.since[i] = time;
    any = any || s.owned[i];
  }
  return any;
}

void x11_request_selection(X11Selection selection, unsigned long time, size_t max_bytes,
                           X11TextHandler on_text) {
  Selections& s = selections;
  if (s.display == nullptr) return;
  Transfer& t = s.transfer;
  t = Transfer{};
  // Our own text needs no trip through the server, which would wait on this very thread.
  if (s.owned[index_of(selection)]) {
    std::string text = s.texts[index_of(selection)];
    if (text.size() > max_bytes) text.resize(max_bytes);
    if (on_text != nullptr && !text.empty()) on_text(selection, text);
    return;
  }
  t.active = true;
  t.selection = selection;
  t.target = s.atoms.utf8_string;
  t.time = time;
  t.max_bytes = max_bytes;
  t.on_text = on_text;
  XDeleteProperty(s.display, s.window, s.atoms.paste_property);
  ask_owner(t);
}

void x11_on_selection_lost(X11SelectionLost on_lost) {
  selections.on_lost = on_lost;
}

bool x11_owns_selection(X11Selection selection) {
  return selections.owned[index_of(selection)];
}

bool x11_handle_selection_event(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      on_selection_request(event.xselectionrequest);
      return true;
    case SelectionClear:
      on_selection_clear(event.xselectionclear);
      return true;
    case SelectionNotify:
      on_selection_notify(event.xselection);
      return true;
    case PropertyNotify:
      on_property_notify(event.xproperty);
      return true;
    default:
      return false;
  }
}
