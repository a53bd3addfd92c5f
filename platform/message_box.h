// Message boxes: the one routine every dialog of the program goes through.
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class BoxButtons { ok, yes_no };
enum class BoxAnswer { ok, yes, no };

struct BoxRequest {
  std::string text;   // CP437 bytes, as the runtime holds them
  std::string title;  // CP437 bytes
  BoxButtons buttons = BoxButtons::ok;
  bool system_modal = false;
};

// Shows the box and waits for the answer; only the calling thread waits. Yes is the
// Return-key default and No the Escape-key default; OK answers both. Closing the box by its
// title bar gives the Escape-key answer.
BoxAnswer show_message_box(std::string_view text, std::string_view title, BoxButtons buttons,
                           bool system_modal = false);

// The program's window (an X window id; 0 none). Once set, every box is transient for it and
// modal: it stays above the window, centred on it, and takes the keyboard focus.
void set_message_box_owner(unsigned long x_window);

// True while any box is open (or a test's handler answers one): the window takes no keys
// then, since what the user types is meant for the box.
bool message_box_open();

// Tests replace the real box: the handler sees every request and gives the answer.
// An empty handler puts the real box back.
using MessageBoxHandler = std::function<BoxAnswer(const BoxRequest&)>;
void set_message_box_handler(MessageBoxHandler handler);

