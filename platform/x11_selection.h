// The X selections of the program's window, as other programs expect them: PRIMARY and
// CLIPBOARD owned with a text and handed out on request (TARGETS, TIMESTAMP, UTF8_STRING,
// STRING), and the text of either fetched from whoever owns it, large texts in pieces (INCR).
//
// Everything runs on the main thread over the window library's connection: the selection
// events arrive with the window's other events (x11_take_window_events) and go to
// x11_handle_selection_event. Nothing here waits for another program: a request is answered
// or a transfer goes on as its events come.
#pragma once

#include <cstddef>
#include <string>

#include "platform/x11_window.h"

enum class X11Selection { primary, clipboard };

// Interns the names and lets the window hear of its own properties, which an incremental
// transfer needs. Once the window exists.
void x11_install_selections(Display* display, X11WindowId window);

// Takes both selections with this text (UTF-8) from the user's action at `time` (the X
// server's time of the event). False when the server gave the window neither.
bool x11_own_selections(const std::string& utf8, unsigned long time);

// Asks the owner of a selection for its text, as UTF-8 when it offers that and as Latin-1
// (made UTF-8) otherwise. `on_text` gets at most max_bytes of it, once the whole text has
// come; it is not called when there is no owner or no text. A new request drops one still
// running.
using X11TextHandler = void (*)(X11Selection selection, const std::string& utf8);
void x11_request_selection(X11Selection selection, unsigned long time, size_t max_bytes,
                           X11TextHandler on_text);

// Called when another program takes a selection this window owned.
using X11SelectionLost = void (*)(X11Selection selection);
void x11_on_selection_lost(X11SelectionLost on_lost);

// Whether the window owns the selection now, and its text then (tests).
bool x11_owns_selection(X11Selection selection);

// Handles SelectionRequest, SelectionClear, SelectionNotify and the PropertyNotify of a
// transfer; false for any other event.
bool x11_handle_selection_event(const XEvent& event);
