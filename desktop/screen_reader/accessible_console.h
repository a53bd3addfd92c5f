// The console for screen readers: the screen's text, its caret and its changes, offered to the
// desktop's accessibility bus (AT-SPI) as a terminal inside a frame inside the application
// "pilo-bot". Everything runs on a thread of its own; the rest of the program only posts to it
// (screen_post.h).
#pragma once

// Main thread, once the window exists. Starts the accessibility thread, unless NO_AT_BRIDGE is
// 1 or no D-Bus session can be reached without launching one; the thread ends at once, costing
// nothing more, when the desktop has no accessibility bus.
void start_accessibility(const char* window_title);
