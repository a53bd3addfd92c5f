// The keyboard of the real window under a private Xvfb, bare or under openbox: keys typed
// through XTest reach the key path the way the program gets them (the window's own X
// connection, the window library's loop), and read_key gives what the key table says.
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

// GoogleTest before Xlib: Xlib's macros (None, Bool) would break GoogleTest's templates.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/screen_reader/screen_post.h"
#include "desktop/scrollback/history.h"
#include "desktop/scrollback/window_scrollback.h"
#include "display/window.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "input/keyboard_state.h"
#include "platform/message_box.h"
#include "platform/x11_selection.h"
#include "platform/x11_window.h"
#include "strings/rt_string.h"
#include "tests/display/gl_test_support.h"
#include "tests/display/keyboard_layout.h"
#include "tests/display/window_manager.h"

namespace {

using Keysyms = std::vector<KeySym>;

// Printable form of what read_key gave: "\0H" shows as "0,72".
std::string codes(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    if (!text.empty()) text += ",";
    text += std::to_string(static_cast<unsigned char>(c));
  }
  return text.empty() ? "nothing" : text;
}

std::string read_all_keys() {
  std::string bytes;
  for (;;) {
    const uint32_t mark = temp_next();
    const rt_string* key = read_key();
    const std::string one(reinterpret_cast<const char*>(key->bytes),
                          static_cast<size_t>(key->length));
    string_cleanup(mark, 0);
    if (one.empty()) return bytes;
    bytes += one;
  }
}

std::vector<int32_t> held_codes() {
  KeyboardState& k = keyboard_state();
  std::lock_guard<std::mutex> guard(k.lock);
  return {k.held_keys.begin(), k.held_keys.begin() + static_cast<std::ptrdiff_t>(k.held_count)};
}

int presses_of(int32_t code) {
  KeyboardState& k = keyboard_state();
  std::lock_guard<std::mutex> guard(k.lock);
  int count = 0;
  for (uint32_t i = k.key_hit_read; i != k.key_hit_write; i = (i + 1) % key_hit_ring_size) {
    if (static_cast<int32_t>(k.key_hit_ring[i] & 0xFFFFFFFFu) == code) ++count;
  }
  return count;
}

class WindowKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (window_manager_wanted()) {
      manager = std::make_unique<WindowManager>();
      ASSERT_TRUE(manager->start(std::getenv("DISPLAY"))) << "openbox did not come up";
    }
  }

  void SetUp() override {
    static bool opened = false;
    if (!opened) {
      int argc = 1;
      char name[] = "window_key_tests";
      char* argv[] = {name, nullptr};
      ASSERT_TRUE(open_window(argc, argv));
      opened = true;
    }
    display = window_handle().x_display;
    window = window_handle().x_window;
    keys = XOpenDisplay(nullptr);
    ASSERT_NE(keys, nullptr);
    // What an earlier test left on the clipboard (a paste test, or this process's run before
    // under --gtest_repeat) would be pasted by Shift+Insert: nobody owns a selection now.
    for (const char* name : {"PRIMARY", "CLIPBOARD"})
      XSetSelectionOwner(keys, XInternAtom(keys, name, False), 0, CurrentTime);
    // What an earlier test left held goes with its focus-out.
    other = XCreateSimpleWindow(keys, DefaultRootWindow(keys), 700, 500, 100, 100, 0, 0, 0);
    // A window manager gives a new window the focus once it has framed it, which under load
    // can be after this test gave it back to the program's window: the keys typed from then
    // on went to this one. A user time of 0 asks it not to.
    const long never_used = 0;
    XChangeProperty(keys, other, XInternAtom(keys, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&never_used), 1);
    XMapWindow(keys, other);
    XSync(keys, False);
    wait_viewable(window);
    wait_viewable(other);
    focus(other);
    reset_flags();
    clear_conventional_memory();
    reset_keyboard();
    reset_string_system();
    focus(window);
  }

  void TearDown() override {
    set_message_box_handler({});
    if (keys != nullptr) {
      XDestroyWindow(keys, other);
      XCloseDisplay(keys);
    }
  }

  void wait_viewable(unsigned long w) {
    ASSERT_TRUE(pump_until([&] {
      XWindowAttributes attributes;
      return XGetWindowAttributes(keys, w, &attributes) != 0 && attributes.map_state == IsViewable;
    }));
  }

  // Gives the keyboard to a window and lets the program see the change.
  void focus(unsigned long w) {
    XSetInputFocus(keys, w, RevertToParent, CurrentTime);
    settle();
  }

  void key(KeySym keysym, bool down) {
    const KeyCode code = XKeysymToKeycode(keys, keysym);
    ASSERT_NE(code, 0) << "no key for " << XKeysymToString(keysym);
    XTestFakeKeyEvent(keys, code, down ? True : False, CurrentTime);
  }

  void tap(KeySym keysym, const Keysyms& modifiers = {}) {
    for (const KeySym modifier : modifiers)
      key(modifier, true);
    key(keysym, true);
    key(keysym, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
      key(*it, false);
    settle();
  }

  // A button pressed and let go over the window: the middle one pastes, 4 and 5 are a notch
  // of the wheel up and down.
  void click(unsigned int button) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(keys, window, DefaultRootWindow(keys), 20, 20, &x, &y, &child);
    XTestFakeMotionEvent(keys, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(keys, button, True, CurrentTime);
    XTestFakeButtonEvent(keys, button, False, CurrentTime);
    settle();
  }
  void middle_click() { click(Button2); }
  void wheel(unsigned int button) { click(button); }

  // Everything sent so far has reached the server, the window's connection has read what
  // it sent back, and the window library's loop has handled it.
  void settle() {
    XSync(keys, False);
    XSync(display, False);
    pump_events(20);
  }

  bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      pump_events(10);
      if (done()) return true;
    }
    return false;
  }

  // Held codes that are keys (not the lock and insert states).
  static std::vector<int32_t> held_keys_now() {
    std::vector<int32_t> codes;
    for (const int32_t code : held_codes()) {
      if (code != key_num_lock && code != key_caps_lock && code != key_scroll_lock_mode &&
          code != key_insert_mode) {
        codes.push_back(code);
      }
    }
    return codes;
  }

  static inline std::unique_ptr<WindowManager> manager;
  Display* display = nullptr;  // the window library's connection
  unsigned long window = 0;
  Display* keys = nullptr;  // the test's own connection, as another program would type
  Window other = 0;         // another program's window
};

// The results stated for read_key and the key table's columns, for every key that X reports
// differently from a PC window. Combinations the window manager keeps for itself (Alt+Tab,
// Alt+F4, Alt+Space) are not here. On a Russian or Greek layout, Ctrl and Alt with a letter
// key are the PC key's, as on a Latin one; the letters alone type their code page bytes.
TEST_F(WindowKeys, EveryKeyReadsAsTheKeyTableSays) {
  struct Case {
    const char* name;
    KeySym keysym;  // typed on the key that has it in the layout
    Keysyms modifiers;
    std::string expected;       // read_key's bytes, one key after another
    const char* layout = "us";  // setxkbmap's arguments
    int group = 0;              // the layout group locked while the key is typed
  };
  const Keysyms shift = {XK_Shift_L}, ctrl = {XK_Control_L}, alt = {XK_Alt_L};
  const Keysyms altgr = {XK_ISO_Level3_Shift};
  const Keysyms ctrl_altgr = {XK_Control_L, XK_ISO_Level3_Shift};
  const Keysyms alt_altgr = {XK_Alt_L, XK_ISO_Level3_Shift};
  using namespace std::string_literals;
  const Case cases[] = {
      {"Enter", XK_Return, {}, "\r"},
      {"Shift+Enter", XK_Return, shift, "\r"},
      {"Ctrl+Enter", XK_Return, ctrl, "\n"},
      {"right Ctrl+Enter", XK_Return, {XK_Control_R}, "\n"},
      {"keypad Enter", XK_KP_Enter, {}, "\r"},
      {"Ctrl+keypad Enter", XK_KP_Enter, ctrl, "\n"},
      {"Tab", XK_Tab, {}, "\t"},
      {"Shift+Tab", XK_Tab, shift, "\0\x0f"s},
      {"right Shift+Tab", XK_Tab, {XK_Shift_R}, "\0\x0f"s},
      {"Ctrl+Tab", XK_Tab, ctrl, "\0\x94"s},
      {"Ctrl+Shift+Tab", XK_Tab, {XK_Control_L, XK_Shift_L}, "\0\x94"s},
      {"Backspace", XK_BackSpace, {}, "\b"},
      {"Ctrl+Backspace is the typed 127, which is Del", XK_BackSpace, ctrl, "\0\x93"s},
      {"Alt+Backspace", XK_BackSpace, alt, "\0\x0e"s},
      {"Esc", XK_Escape, {}, "\x1b"},
      {"Ctrl+Esc", XK_Escape, ctrl, "\x1b"},
      {"Space", XK_space, {}, " "},
      {"Ctrl+Space", XK_space, ctrl, " "},
      {"a", XK_a, {}, "a"},
      {"Shift+a", XK_a, shift, "A"},
      {"Ctrl+a", XK_a, ctrl, "\x01"},
      {"Ctrl+Shift+a", XK_a, {XK_Control_L, XK_Shift_L}, "\x01"},
      {"right Ctrl+z", XK_z, {XK_Control_R}, "\x1a"},
      {"Ctrl+m is Enter's code", XK_m, ctrl, "\r"},
      {"Ctrl+j", XK_j, ctrl, "\n"},
      {"Ctrl+h", XK_h, ctrl, "\b"},
      {"Ctrl+i", XK_i, ctrl, "\t"},
      {"Alt+a", XK_a, alt, "\0\x1e"s},
      {"right Alt+q", XK_q, {XK_Alt_R}, "\0\x10"s},
      {"Alt+Shift+z", XK_z, {XK_Alt_L, XK_Shift_L}, "\0\x2c"s},
      {"Ctrl+Alt+a: Alt wins", XK_a, {XK_Control_L, XK_Alt_L}, "\0\x1e"s},
      {"1", XK_1, {}, "1"},
      {"Shift+1", XK_1, shift, "!"},
      {"Ctrl+1 makes nothing", XK_1, ctrl, ""},
      {"Ctrl+2", XK_2, ctrl, "\0\x03"s},
      {"Ctrl+@ is the typed character 0", XK_2, {XK_Control_L, XK_Shift_L}, "\0"s},
      {"Ctrl+3 makes nothing", XK_3, ctrl, ""},
      {"Ctrl+6", XK_6, ctrl, "\x1e"},
      {"Ctrl+8 makes nothing", XK_8, ctrl, ""},
      {"Ctrl+minus", XK_minus, ctrl, "\x1f"},
      {"Ctrl+equal makes nothing", XK_equal, ctrl, ""},
      {"Ctrl+[", XK_bracketleft, ctrl, "\x1b"},
      {"Ctrl+]", XK_bracketright, ctrl, "\x1d"},
      {"Ctrl+backslash", XK_backslash, ctrl, "\x1c"},
      {"Ctrl+; makes nothing", XK_semicolon, ctrl, ""},
      {"Ctrl+/ makes nothing", XK_slash, ctrl, ""},
      {"Ctrl+` makes nothing", XK_grave, ctrl, ""},
      {"Alt+1", XK_1, alt, "\0\x78"s},
      {"Alt+0", XK_0, alt, "\0\x81"s},
      {"Alt+=", XK_equal, alt, "\0\x83"s},
      {"Alt+/", XK_slash, alt, "\0\x35"s},
      {"Alt+[", XK_bracketleft, alt, "\0\x1a"s},
      {"F1", XK_F1, {}, "\0\x3b"s},
      {"Shift+F1", XK_F1, shift, "\0\x54"s},
      {"Ctrl+F10", XK_F10, ctrl, "\0\x67"s},
      {"Alt+F12", XK_F12, alt, "\0\x8c"s},
      {"F11", XK_F11, {}, "\0\x85"s},
      {"Up", XK_Up, {}, "\0\x48"s},
      {"Ctrl+Up", XK_Up, ctrl, "\0\x8d"s},
      {"Alt+Down", XK_Down, alt, "\0\xa0"s},
      {"Home", XK_Home, {}, "\0\x47"s},
      {"Ctrl+End", XK_End, ctrl, "\0\x75"s},
      {"PgUp", XK_Prior, {}, "\0\x49"s},
      {"Alt+PgDn", XK_Next, alt, "\0\xa1"s},
      {"Delete", XK_Delete, {}, "\0\x53"s},
      {"Ctrl+Delete", XK_Delete, ctrl, "\0\x93"s},
      {"Alt+Delete", XK_Delete, alt, "\0\xa3"s},
      {"Shift+Ins pastes the clipboard, which is empty, and types nothing", XK_Insert, shift, ""},
      {"Ctrl+Ins", XK_Insert, ctrl, "\0\x92"s},
      // A single Russian layout: no group has Latin letters, so the key's position on a US
      // keyboard says which letter it is.
      {"ef types nothing: the code page has no Cyrillic", XK_Cyrillic_ef, {}, "", "ru"},
      {"Ctrl+ef is Ctrl+A", XK_Cyrillic_ef, ctrl, "\x01", "ru"},
      {"Alt+ef is Alt+A", XK_Cyrillic_ef, alt, "\0\x1e"s, "ru"},
      {"Ctrl+Shift+ya is Ctrl+Z", XK_Cyrillic_ya, {XK_Control_L, XK_Shift_L}, "\x1a", "ru"},
      {"Alt+Shift+ya is Alt+Z", XK_Cyrillic_ya, {XK_Alt_L, XK_Shift_L}, "\0\x2c"s, "ru"},
      {"Ctrl+Alt+ef: Alt wins", XK_Cyrillic_ef, {XK_Control_L, XK_Alt_L}, "\0\x1e"s, "ru"},
      {"Ctrl+2 stays Ctrl+2", XK_2, ctrl, "\0\x03"s, "ru"},
      {"Ctrl+Enter stays Ctrl+Enter", XK_Return, ctrl, "\n", "ru"},
      // With a Latin group, the first one gives the letter, as desktop toolkits choose it.
      {"on the ru group: ef types nothing", XK_Cyrillic_ef, {}, "", "us,ru", 1},
      {"on the ru group: Ctrl+ef is Ctrl+A", XK_Cyrillic_ef, ctrl, "\x01", "us,ru", 1},
      {"on the ru group: Alt+ef is Alt+A", XK_Cyrillic_ef, alt, "\0\x1e"s, "us,ru", 1},
      {"Ctrl+ef takes the us group's a", XK_Cyrillic_ef, ctrl, "\x01", "ru,us"},
      {"Ctrl+ef is French's Ctrl+Q", XK_Cyrillic_ef, ctrl, "\x11", "ru,fr"},
      {"Alt+ef is French's Alt+Q", XK_Cyrillic_ef, alt, "\0\x10"s, "ru,fr"},
      // A Latin group in use keeps its own keys, letters or not.
      {"Ctrl+comma on AZERTY's M key stays Ctrl+comma", XK_comma, ctrl, "", "fr,us"},
      {"Ctrl+a on AZERTY's Q key stays Ctrl+A", XK_a, ctrl, "\x01", "fr,us"},
      // Greek: the code page has some of its letters.
      {"alpha types its byte", XK_Greek_alpha, {}, "\xe0", "gr"},
      {"Shift+sigma types Sigma", XK_Greek_sigma, shift, "\xe4", "gr"},
      {"pi types its byte", XK_Greek_pi, {}, "\xe3", "gr"},
      {"Ctrl+alpha is Ctrl+A", XK_Greek_alpha, ctrl, "\x01", "gr"},
      {"Alt+alpha is Alt+A", XK_Greek_alpha, alt, "\0\x1e"s, "gr"},
      {"Ctrl+pi is Ctrl+P", XK_Greek_pi, ctrl, "\x10", "gr"},
      {"Ctrl+Shift+alpha is Ctrl+A", XK_Greek_alpha, {XK_Control_L, XK_Shift_L}, "\x01", "gr"},
      {"Ctrl+; on the Q key is Ctrl+Q", XK_semicolon, ctrl, "\x11", "gr"},
      {"Alt+final sigma on the W key is Alt+W", XK_Greek_finalsmallsigma, alt, "\0\x11"s, "gr"},
      {"AltGr is not Alt: AltGr+Q types its middle dot", XK_semicolon, altgr, "\xfa", "gr"},
      // AltGr held with Ctrl or Alt keeps its level where the key has one, on any layout, as
      // German's @ does; a key without one is the PC key's letter as with Ctrl alone.
      {"Ctrl+AltGr+Q keeps the middle dot", XK_semicolon, ctrl_altgr, "\xfa", "gr"},
      {"Alt+AltGr+Q keeps the middle dot", XK_semicolon, alt_altgr, "\xfa", "gr"},
      {"Ctrl+AltGr+alpha: no AltGr level, Ctrl+A", XK_Greek_alpha, ctrl_altgr, "\x01", "gr"},
      {"Ctrl+AltGr+Q keeps the middle dot, not the us group's Q", XK_semicolon, ctrl_altgr, "\xfa",
       "gr,us"},
      {"Ctrl+AltGr+Q is Ctrl+@", XK_q, ctrl_altgr, "\0"s, "de"},
      {"Ctrl+AltGr+7 is Ctrl+{, Esc as on US", XK_7, ctrl_altgr, "\x1b", "de"},
  };
  std::string layout;
  for (const Case& c : cases) {
    if (c.layout != layout) {
      ASSERT_TRUE(set_keyboard_layout(keys, c.layout)) << c.layout;
      layout = c.layout;
    }
    XkbLockGroup(keys, XkbUseCoreKbd, static_cast<unsigned int>(c.group));
    tap(c.keysym, c.modifiers);
    EXPECT_EQ(codes(read_all_keys()), codes(c.expected)) << c.layout << ": " << c.name;
    // Each release carried its press's code: nothing stays held.
    EXPECT_EQ(held_keys_now(), std::vector<int32_t>{}) << c.layout << ": " << c.name;
  }
  XkbLockGroup(keys, XkbUseCoreKbd, 0);
  ASSERT_TRUE(set_keyboard_layout(keys, "us"));
}

// The window library decides how long to sleep until its next timer and then reads what the
// server sent. A key read there must stay in its queue, so that it does not sleep (up to the
// display timer's 12 ms) while the key path's own zero-delay timer waits to take the key.
TEST_F(WindowKeys, AKeyReadKeepsTheWindowLibrarysLoopAwake) {
  const int before = presses_of('a');
  key(XK_a, true);
  key(XK_a, false);
  XSync(keys, False);
  // Read as the library's loop reads before it sleeps, without handling anything. The
  // server may send a MappingNotify first (the typing device changed).
  XEvent press;
  bool queued = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!queued && std::chrono::steady_clock::now() < end) {
    queued = XCheckTypedWindowEvent(display, window, KeyPress, &press) != 0;
    if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(queued) << "the key left the window library nothing to wake for";
  XPutBackEvent(display, &press);
  EXPECT_TRUE(pump_until([&] { return presses_of('a') == before + 1; }))
      << "the key path still takes the key";
}

// Modifiers let go in another order than pressed, and a key released after its modifier:
// the release still finds the code its press held.
TEST_F(WindowKeys, ReleasesCarryThePressCodeWhateverTheModifiersDid) {
  key(XK_Control_L, true);
  key(XK_Return, true);
  key(XK_Control_L, false);  // Ctrl up first: the release must still be Enter's
  key(XK_Return, false);
  key(XK_Shift_L, true);
  key(XK_a, true);
  key(XK_Shift_L, false);
  key(XK_a, false);
  settle();
  EXPECT_EQ(codes(read_all_keys()), codes("\nA"));
  EXPECT_EQ(held_keys_now(), std::vector<int32_t>{});
}

TEST_F(WindowKeys, HeldKeysRepeatButInsTogglesOncePerPress) {
  key(XK_Insert, true);
  XSync(keys, False);
  // The server's auto-repeat; this waits for a few repeats of the held key.
  ASSERT_TRUE(pump_until([] { return presses_of(0x5200) >= 3; }));
  key(XK_Insert, false);
  settle();
  EXPECT_TRUE(is_key_held(key_insert_mode)) << "toggled an even number of times";
  EXPECT_FALSE(is_key_held(0x5200));
  const std::string read = read_all_keys();
  EXPECT_GE(read.size(), 6u) << "every repeat is a key: " << codes(read);

  tap(XK_Insert);
  EXPECT_FALSE(is_key_held(key_insert_mode)) << "the next press toggles back";
  EXPECT_EQ(codes(read_all_keys()), codes(std::string("\0\x52", 2)));

  key(XK_x, true);
  XSync(keys, False);
  ASSERT_TRUE(pump_until([] { return presses_of('x') >= 3; }));
  key(XK_x, false);
  settle();
  const std::string typed = read_all_keys();
  EXPECT_GE(typed.size(), 3u);
  EXPECT_EQ(typed.find_first_not_of('x'), std::string::npos) << codes(typed);
  EXPECT_EQ(held_keys_now(), std::vector<int32_t>{});
}

// Alt+Tab: Alt goes down here and up in another window. Ctrl the other way round.
TEST_F(WindowKeys, ModifiersFollowTheKeysAcrossFocusChanges) {
  key(XK_Alt_L, true);
  settle();
  ASSERT_TRUE(is_key_held(key_left_alt));
  focus(other);
  key(XK_Alt_L, false);
  key(XK_Control_R, true);
  focus(window);
  EXPECT_FALSE(is_key_held(key_left_alt)) << "released in another window";
  EXPECT_TRUE(is_key_held(key_right_ctrl)) << "pressed in another window, still down";
  key(XK_Control_R, false);
  tap(XK_a);
  EXPECT_EQ(codes(read_all_keys()), codes("a"));
  EXPECT_EQ(held_keys_now(), std::vector<int32_t>{});
}

// A key pressed here and released while another window has the keyboard goes up with the
// focus, so a held Ins does not stop the next press from toggling.
TEST_F(WindowKeys, KeysHeldWhenTheFocusLeavesGoUp) {
  key(XK_Insert, true);
  settle();
  ASSERT_TRUE(is_key_held(key_insert_mode));
  focus(other);
  EXPECT_FALSE(is_key_held(0x5200));
  key(XK_Insert, false);
  focus(window);
  tap(XK_Insert);
  EXPECT_FALSE(is_key_held(key_insert_mode));
}

TEST_F(WindowKeys, KeysTypedWhileABoxIsOpenAreTheBoxs) {
  key(XK_Shift_L, true);  // held from before the box, let go during it
  settle();
  ASSERT_TRUE(is_key_held(key_left_shift));
  set_message_box_handler([&](const BoxRequest&) {
    EXPECT_TRUE(message_box_open());
    key(XK_Shift_L, false);
    tap(XK_h);
    tap(XK_Return, {XK_Control_L});
    key(XK_Alt_L, true);
    settle();
    EXPECT_FALSE(is_key_held(key_left_shift)) << "releases still arrive";
    EXPECT_FALSE(is_key_held(key_left_alt)) << "presses do not";
    key(XK_Alt_L, false);
    key(XK_Control_R, true);  // still held when the box goes
    settle();
    EXPECT_FALSE(is_key_held(key_right_ctrl));
    return BoxAnswer::ok;
  });
  show_message_box("Division by zero", "Critical Error", BoxButtons::ok);
  EXPECT_FALSE(message_box_open());
  EXPECT_EQ(codes(read_all_keys()), "nothing");
  // The next key's state says Ctrl is down, the keymap says which one.
  tap(XK_c);
  EXPECT_TRUE(is_key_held(key_right_ctrl));
  EXPECT_EQ(codes(read_all_keys()), codes("\x03"));
  key(XK_Control_R, false);
  tap(XK_a);
  EXPECT_EQ(codes(read_all_keys()), codes("a"));
  EXPECT_EQ(held_keys_now(), std::vector<int32_t>{});
}

// The lock states come from the server's indicator events: a look asks the server nothing.
TEST_F(WindowKeys, LockStatesFollowTheIndicatorsWithoutAskingTheServer) {
  ASSERT_TRUE(x11_lock_states().available);
  const bool was_on = x11_lock_states().caps_lock_on;
  const unsigned long requests = x11_state_connection_requests();
  for (int i = 0; i < 50; ++i)
    x11_lock_states();
  EXPECT_EQ(x11_state_connection_requests(), requests);

  tap(XK_Caps_Lock);
  EXPECT_TRUE(pump_until([&] { return x11_lock_states().caps_lock_on != was_on; }));
  EXPECT_EQ(x11_state_connection_requests(), requests);
  // Caps Lock is no Shift.
  tap(XK_a);
  EXPECT_EQ(codes(read_all_keys()), codes(was_on ? "a" : "A"));
  tap(XK_Caps_Lock);
  EXPECT_TRUE(pump_until([&] { return x11_lock_states().caps_lock_on == was_on; }));

  // Start-up's look asks for the held keys as well, from the same connection.
  key(XK_Shift_R, true);
  XSync(keys, False);
  EXPECT_TRUE(x11_keyboard_states().right_shift);
  key(XK_Shift_R, false);
  XSync(keys, False);
  EXPECT_FALSE(x11_keyboard_states().right_shift);
  settle();
}

// US international with Compose on the Menu key: what a dead key or Compose starts types
// nothing until the sequence ends, and the focus leaving drops it.
TEST_F(WindowKeys, DeadKeysAndComposeTypeTheCodePageByte) {
  ASSERT_TRUE(set_keyboard_layout(keys, "us -variant intl -option compose:menu"));
  const auto press = [&](KeySym keysym) {
    const std::optional<KeyStroke> stroke = stroke_for(keys, keysym);
    ASSERT_TRUE(stroke) << "no key for " << XKeysymToString(keysym);
    tap_stroke(keys, *stroke);
    settle();
  };
  struct Case {
    const char* name;
    std::vector<KeySym> keysyms;  // NoSymbol: the focus goes to another window and back
    std::string expected;
  };
  const Case cases[] = {
      {"dead acute, e", {XK_dead_acute, XK_e}, "\x82"},
      {"dead acute, space", {XK_dead_acute, XK_space}, "'"},
      {"Compose, s, s", {XK_Multi_key, XK_s, XK_s}, "\xe1"},
      {"no result: the sequence and the key go", {XK_dead_acute, XK_b, XK_c}, "c"},
      {"focus lost in between", {XK_dead_acute, NoSymbol, XK_e}, "e"},
      {"euro: not in the code page", {XK_a, XK_EuroSign, XK_b}, "ab"},
  };
  for (const Case& c : cases) {
    for (const KeySym keysym : c.keysyms) {
      if (keysym == NoSymbol) {
        focus(other);
        focus(window);
      } else {
        press(keysym);
      }
    }
    EXPECT_EQ(codes(read_all_keys()), codes(c.expected)) << c.name;
    EXPECT_EQ(held_keys_now(), std::vector<int32_t>{}) << c.name;
  }
  // A sequence in progress leaves Break the program's.
  press(XK_dead_acute);
  tap(XK_Pause, {XK_Control_L});
  EXPECT_EQ(flags().program_finished.load(), 1);
}

// A paste starts a new sequence, as a focus change does: a dead key or Compose sequence
// pending before it composes nothing with the key typed after it, and the pasted text is
// typed as it is. The window owns both selections here, so the text comes at once.
TEST_F(WindowKeys, APasteStartsANewSequence) {
  ASSERT_TRUE(set_keyboard_layout(keys, "us -variant intl -option compose:menu"));
  ASSERT_TRUE(x11_own_selections("\xc3\xa9!", CurrentTime));  // "é!"
  const std::string pasted_bytes = "\x82!";
  enum class Paste { shift_insert, middle_button };
  struct Case {
    const char* name;
    Keysyms pending;  // the keys of the unfinished sequence
    Paste paste;
    KeySym then;        // typed after the paste
    const char* typed;  // what it types
  };
  const Case cases[] = {
      {"dead acute, Shift+Insert, e", {XK_dead_acute}, Paste::shift_insert, XK_e, "e"},
      {"dead acute, middle button, e", {XK_dead_acute}, Paste::middle_button, XK_e, "e"},
      {"Compose s, Shift+Insert, s", {XK_Multi_key, XK_s}, Paste::shift_insert, XK_s, "s"},
      {"Compose s, middle button, s", {XK_Multi_key, XK_s}, Paste::middle_button, XK_s, "s"},
  };
  for (const Case& c : cases) {
    for (const KeySym keysym : c.pending)
      tap(keysym);
    EXPECT_EQ(codes(read_all_keys()), "nothing") << c.name << ": the sequence is pending";
    if (c.paste == Paste::shift_insert) {
      tap(XK_Insert, {XK_Shift_L});
    } else {
      middle_click();
    }
    std::string pasted;
    pump_until([&] {
      pasted += read_all_keys();
      return pasted.size() >= pasted_bytes.size();
    });
    EXPECT_EQ(codes(pasted), codes(pasted_bytes)) << c.name;
    tap(c.then);
    EXPECT_EQ(codes(read_all_keys()), codes(c.typed)) << c.name;
    EXPECT_EQ(held_keys_now(), std::vector<int32_t>{}) << c.name;
  }
}

// Another client grabs the keyboard for a while and lets it go, as a window manager's switcher,
// a global shortcut or a screen reader's own keys do: the keys go to that client meanwhile,
// but the focus stays here. The screen reader is not told of a change, a dead key or Compose
// sequence still waits, and a paste still types. What went up or down during the grab follows
// from the keymap at its end. A focus that moves during a grab has moved, grab or not.
TEST_F(WindowKeys, AnotherClientsGrabIsNoFocusChange) {
  ASSERT_TRUE(set_keyboard_layout(keys, "us -variant intl -option compose:menu"));
  ASSERT_TRUE(x11_own_selections("pasted", CurrentTime));
  const auto nothing = [] {};
  struct Case {
    const char* name;
    std::function<void()> before;  // typed before the grab
    std::function<void()> during;  // while the other client holds the keyboard
    std::function<void()> after;   // once it let go
    bool focused_during = true;    // what the screen reader hears meanwhile
    std::string read;              // read_key's bytes in all
  };
  const Case cases[] = {
      {"a dead key still waits", [&] { tap(XK_dead_acute); }, nothing, [&] { tap(XK_e); }, true,
       "\x82"},
      {"a Compose sequence still waits",
       [&] {
         tap(XK_Multi_key);
         tap(XK_s);
       },
       nothing, [&] { tap(XK_s); }, true, "\xe1"},
      {"a paste waiting for Shift types once Shift went up during the grab",
       [&] {
         key(XK_Shift_L, true);
         tap(XK_Insert);
       },
       [&] { key(XK_Shift_L, false); },
       [&] {
         std::string pasted;
         pump_until([&] {
           pasted += read_all_keys();
           return pasted.size() >= 6;
         });
         EXPECT_EQ(pasted, "pasted");
       },
       true, ""},
      {"Ctrl pressed during the grab is held after it", nothing, [&] { key(XK_Control_R, true); },
       [&] {
         EXPECT_TRUE(is_key_held(key_right_ctrl));
         key(XK_Control_R, false);
         tap(XK_a);
       },
       true, "a"},
      {"Ins let go during the grab is up after it, and the next press toggles",
       [&] {
         key(XK_Insert, true);
         settle();
         ASSERT_TRUE(is_key_held(key_insert_mode));
       },
       [&] { key(XK_Insert, false); },
       [&] {
         EXPECT_FALSE(is_key_held(0x5200));
         read_all_keys();  // the press, and what auto-repeat added before the grab
         tap(XK_Insert);
         EXPECT_FALSE(is_key_held(key_insert_mode));
       },
       true, std::string("\0\x52", 2)},
      {"the focus moving during the grab moves: the dead key goes", [&] { tap(XK_dead_acute); },
       [&] { focus(other); },
       [&] {
         focus(window);
         tap(XK_e);
       },
       false, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    ASSERT_EQ(XGrabKeyboard(keys, DefaultRootWindow(keys), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    settle();
    c.during();
    settle();
    EXPECT_EQ(window_facts().focused.load(), c.focused_during ? 1 : 0);
    XUngrabKeyboard(keys, CurrentTime);
    settle();
    c.after();
    settle();
    EXPECT_EQ(window_facts().focused.load(), 1);
    EXPECT_EQ(codes(read_all_keys()), codes(c.read));
    EXPECT_EQ(held_keys_now(), std::vector<int32_t>{});
  }
}

TEST_F(WindowKeys, PauseAndCtrlBreakArriveThroughTheWindow) {
  tap(XK_Pause);
  EXPECT_EQ(flags().pause_state.load() & 1, 1);
  EXPECT_FALSE(is_key_held(key_pause)) << "the release arrived too";
  tap(XK_a);  // only resumes
  EXPECT_EQ(flags().pause_state.load() & 1, 0);
  EXPECT_EQ(codes(read_all_keys()), "nothing");
  tap(XK_Pause, {XK_Control_L});
  EXPECT_EQ(flags().program_finished.load(), 1);
  EXPECT_EQ(held_keys_now(), std::vector<int32_t>{});
}

// ---- The history's keys and the wheel ---------------------------------------------------------

class HistoryKeys : public WindowKeys {
 protected:
  void SetUp() override {
    WindowKeys::SetUp();
    ASSERT_TRUE(start_history(100));
    std::vector<uint8_t> row(160, 32);
    for (int i = 0; i < 60; ++i)
      history().keep(row.data(), 80, false);
  }
  void TearDown() override {
    start_history(0);
    WindowKeys::TearDown();
  }
};

// Each step from the bottom of 60 kept rows: the keys typed, then how far up the view is and
// what the program read.
TEST_F(HistoryKeys, MoveTheViewAndNeverReachTheProgram) {
  using namespace std::string_literals;
  struct Step {
    const char* name;
    std::function<void()> act;
    int64_t rows_up;
    std::string read;
  };
  const Keysyms shift = {XK_Shift_L}, ctrl_shift = {XK_Control_L, XK_Shift_L};
  const Step steps[] = {
      {"Shift+PgUp: a page", [&] { tap(XK_Prior, shift); }, 24, ""},
      {"again", [&] { tap(XK_Prior, shift); }, 48, ""},
      {"keypad Shift+PgUp", [&] { tap(XK_KP_Prior, shift); }, 60, ""},
      {"Shift+PgDn", [&] { tap(XK_Next, shift); }, 36, ""},
      {"Ctrl+Shift+Up", [&] { tap(XK_Up, ctrl_shift); }, 37, ""},
      {"Ctrl+Shift+Down", [&] { tap(XK_Down, ctrl_shift); }, 36, ""},
      {"Shift+End", [&] { tap(XK_End, shift); }, 0, ""},
      {"Shift+Home", [&] { tap(XK_Home, shift); }, 60, ""},
      {"wheel down", [&] { wheel(Button5); }, 57, ""},
      {"wheel up at the oldest row",
       [&] {
         wheel(Button4);
         wheel(Button4);
       },
       60, ""},
      {"a modifier alone stays",
       [&] {
         tap(XK_Shift_L);
         tap(XK_Control_R);
       },
       60, ""},
      {"a letter goes back to the bottom and is typed", [&] { tap(XK_a); }, 0, "a"},
      {"wheel up", [&] { wheel(Button4); }, 3, ""},
      {"PgUp without Shift is the program's", [&] { tap(XK_Prior); }, 0, "\0\x49"s},
      {"Ctrl+Up is the program's",
       [&] {
         wheel(Button4);
         tap(XK_Up, {XK_Control_L});
       },
       0, "\0\x8d"s},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // A loaded machine (a window manager's own work beside) may take more than settle's loop
    // passes to move the view: wait for the view and the bytes the step makes.
    std::string read;
    EXPECT_TRUE(pump_until([&] {
      read += read_all_keys();
      return history().rows_up() == step.rows_up && read.size() >= step.read.size();
    })) << "rows up: "
        << history().rows_up();
    EXPECT_EQ(codes(read), codes(step.read));
  }
  EXPECT_EQ(held_keys_now(), std::vector<int32_t>{}) << "the history's keys are never held";
}

// Paused, the window keeps its picture from before the pause: the history's keys and the
// wheel move nothing, and they do not end the pause either. (Shift pressed on its own is a key
// like any other and ends it; held from before, it does not.)
TEST_F(HistoryKeys, WhilePausedMoveNothing) {
  key(XK_Shift_L, true);
  tap(XK_Pause);
  ASSERT_EQ(flags().pause_state.load() & 1, 1);
  tap(XK_Prior);  // with the Shift held from before the pause
  wheel(Button4);
  EXPECT_EQ(history().rows_up(), 0);
  EXPECT_EQ(flags().pause_state.load() & 1, 1);
  key(XK_Shift_L, false);
  tap(XK_space);  // ends the pause, and is read by nobody
  EXPECT_EQ(flags().pause_state.load() & 1, 0);
  tap(XK_Prior, {XK_Shift_L});
  EXPECT_EQ(history().rows_up(), 24);
  EXPECT_EQ(codes(read_all_keys()), "nothing");
}

// A paste types as the program reads and leaves the view where the user put it; the wheel
// moves the view meanwhile and the paste goes on. A key of the history's is a key the user
// pressed: it ends the paste, as any other does.
TEST_F(HistoryKeys, APasteLeavesTheViewAndTheHistorysKeysEndIt) {
  const std::string text(300, 'p');
  ASSERT_TRUE(x11_own_selections(text, CurrentTime));
  std::string pasted;
  // More than the key buffer holds: the paste goes on typing as the program reads.
  const auto paste_types_on = [&] {
    const size_t wanted = pasted.size() + 20;
    return pump_until([&] {
      pasted += read_all_keys();
      return pasted.size() >= wanted;
    });
  };
  wheel(Button4);
  ASSERT_EQ(history().rows_up(), 3);
  tap(XK_Insert, {XK_Shift_L});
  EXPECT_TRUE(paste_types_on());
  EXPECT_EQ(history().rows_up(), 3) << "a pasted key moved the view";
  wheel(Button4);
  EXPECT_TRUE(paste_types_on()) << "the wheel ended the paste";
  EXPECT_EQ(history().rows_up(), 6);
  tap(XK_Prior, {XK_Shift_L});
  EXPECT_EQ(history().rows_up(), 30);
  pasted += read_all_keys();  // typed before the key, still in the buffer
  // A paste still typing fills the buffer again within a few of its 4 ms turns.
  pump_events(200);
  EXPECT_EQ(codes(read_all_keys()), "nothing") << "Shift+PgUp did not end the paste";
  EXPECT_EQ(std::string(pasted.size(), 'p'), pasted);
  EXPECT_LT(pasted.size(), text.size());
}

// Pause and Break leave the view where it is: the paused picture is the one on view, and the
// mouse and the screen reader follow the view. The key that ends the pause is the program's
// and brings the view back.
TEST_F(HistoryKeys, PauseAndBreakLeaveTheView) {
  tap(XK_Prior, {XK_Shift_L});
  ASSERT_EQ(history().rows_up(), 24);
  tap(XK_Pause);
  ASSERT_EQ(flags().pause_state.load() & 1, 1);
  EXPECT_EQ(history().rows_up(), 24) << "Pause moved the view";
  tap(XK_space);  // only resumes
  EXPECT_EQ(flags().pause_state.load() & 1, 0);
  EXPECT_EQ(history().rows_up(), 0) << "the key that ended the pause";
  tap(XK_Prior, {XK_Shift_L});
  tap(XK_Pause, {XK_Control_L});
  EXPECT_EQ(flags().program_finished.load(), 1);
  EXPECT_EQ(history().rows_up(), 24) << "Ctrl+Break moved the view";
  EXPECT_EQ(codes(read_all_keys()), "nothing");
}

// While a box is open its keys are the box's, and the wheel moves nothing behind it.
TEST_F(HistoryKeys, WhileABoxIsOpenMoveNothing) {
  set_message_box_handler([&](const BoxRequest&) {
    tap(XK_Prior, {XK_Shift_L});
    wheel(Button4);
    EXPECT_EQ(history().rows_up(), 0);
    return BoxAnswer::ok;
  });
  show_message_box("Division by zero", "Critical Error", BoxButtons::ok);
  EXPECT_EQ(history().rows_up(), 0);
  EXPECT_EQ(codes(read_all_keys()), "nothing");
}

TEST_F(HistoryKeys, WithNoHistoryTheKeysAreTheProgramsAsBefore) {
  start_history(0);
  using namespace std::string_literals;
  tap(XK_Prior, {XK_Shift_L});
  tap(XK_Home, {XK_Shift_L});
  wheel(Button4);
  EXPECT_EQ(codes(read_all_keys()), codes("\0\x49\0\x47"s));
}

}  // namespace
