// The window and its callbacks.
//
// FreeGLUT owns the window and the loop. What it does not do is done beside it with Xlib
// (platform/x11_window.h): the fixed size, swallowing the close request so the window stays
// until the process ends, and the Pause and Break keys, which it never reports and which a
// second X connection watches (see special_key_poll_ms).
//
// The process never ends here: the main-loop thread ends it with exit_process once the
// program and timer threads are done. FreeGLUT must not tear the window down under that, so
// nothing here calls exit(), and no callback calls FreeGLUT once the window is gone.
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <GL/glx.h>
// clang-format on

#include "display/window.h"

#include <string>

#include "display/hardware_img.h"
#include "display/presentation.h"
#include "input/keyboard.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/x11_window.h"

namespace {

struct KeyCallbackState {
  bool in_key_callback = false;  // glutGetModifiers is valid only then
};
KeyCallbackState key_callback_state;  // main thread only

constexpr int32_t modifier_shift = 1;
constexpr int32_t modifier_ctrl = 2;
constexpr int32_t modifier_alt = 4;
// Pause and Break come from a connection of our own. Every key the window library hands
// over first takes what that connection holds (see KeyCallbackScope), so the order of keys
// is kept however slowly the timer looks; the timer only serves a Pause or Break pressed on
// its own. Each look wakes the main thread, so it looks 20 times a second, not 100.
constexpr unsigned special_key_poll_ms = 50;

// ---- Keyboard sources ------------------------------------------------------------------------

OsKeyStates os_key_states() {
  const X11KeyboardStates x = x11_keyboard_states();
  OsKeyStates states;
  states.scroll_lock_on = x.scroll_lock_on;
  states.caps_lock_on = x.caps_lock_on;
  states.num_lock_on = x.num_lock_on;
  states.scroll_lock_down = x.scroll_lock_down;
  states.left_shift = x.left_shift;
  states.right_shift = x.right_shift;
  states.left_ctrl = x.left_ctrl;
  states.right_ctrl = x.right_ctrl;
  states.left_alt = x.left_alt;
  states.right_alt = x.right_alt;
  return states;
}

int32_t held_modifiers(const X11KeyboardStates& x) {
  int32_t modifiers = 0;
  if (x.left_shift || x.right_shift) modifiers |= modifier_shift;
  if (x.left_ctrl || x.right_ctrl) modifiers |= modifier_ctrl;
  if (x.left_alt || x.right_alt) modifiers |= modifier_alt;
  return modifiers;
}

// Shift 1, Ctrl 2, Alt 4 for the key being handled. FreeGLUT counts Caps Lock as Shift; only
// a held Shift key counts here, and Num Lock never does.
int32_t window_modifiers() {
  if (!key_callback_state.in_key_callback) return held_modifiers(x11_keyboard_states());
  const int glut = glutGetModifiers();
  int32_t modifiers = 0;
  if (glut & GLUT_ACTIVE_CTRL) modifiers |= modifier_ctrl;
  if (glut & GLUT_ACTIVE_ALT) modifiers |= modifier_alt;
  if (glut & GLUT_ACTIVE_SHIFT) {
    const X11KeyboardStates x = x11_keyboard_states();
    if (!x.available || !x.caps_lock_on || x.left_shift || x.right_shift) {
      modifiers |= modifier_shift;
    }
  }
  return modifiers;
}

// ---- Callbacks ---------------------------------------------------------------------------

void on_special_key(X11SpecialKey key, bool down) {
  window_event_hook(2, key == X11SpecialKey::pause ? key_pause : key_break, down ? 1 : -1);
}

// A Pause or Break pressed before this key is handled before it.
struct KeyCallbackScope {
  KeyCallbackScope() {
    x11_special_keys_poll(on_special_key);
    key_callback_state.in_key_callback = true;
  }
  ~KeyCallbackScope() { key_callback_state.in_key_callback = false; }
};

void on_key_down(unsigned char character, int, int) {
  KeyCallbackScope scope;
  translate_typed_key(character, true);
}
void on_key_up(unsigned char character, int, int) {
  KeyCallbackScope scope;
  translate_typed_key(character, false);
}
void on_special_down(int key, int, int) {
  KeyCallbackScope scope;
  translate_special_key(key, true);
}
void on_special_up(int key, int, int) {
  KeyCallbackScope scope;
  translate_special_key(key, false);
}

// The mouse services are not part of this program; the callbacks only keep the window
// library's defaults from doing anything.
void on_mouse_button(int, int, int, int) {}
void on_mouse_motion(int, int) {}
void on_mouse_wheel(int, int, int, int) {}

void poll_special_keys(int) {
  if (!window_handle().exists) return;
  x11_special_keys_poll(on_special_key);
  glutTimerFunc(special_key_poll_ms, poll_special_keys, 0);
}

// The user asked to close the window: the program ends, the window stays until then.
void on_close_request() {
  window_event_hook(1, 0, 0);
}

// Only if a close request got past the interceptor: FreeGLUT is about to destroy the
// window, and the loop returns after that (GLUT_ACTION_GLUTMAINLOOP_RETURNS).
void on_window_destroyed() {
  window_handle().exists = false;
  window_event_hook(1, 0, 0);
}

}  // namespace

void install_window_key_sources() {
  set_os_key_state_source(os_key_states);
  set_modifier_source(window_modifiers);
  set_full_screen_cycle_hook(cycle_full_screen);
}

bool open_window(int argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH | GLUT_MULTISAMPLE);
  glutInitWindowSize(640, 400);
  if (!glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) return false;
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);

  glutCreateWindow("Untitled");
  window_handle().exists = true;
  window_handle().x_display = glXGetCurrentDisplay();
  window_handle().x_window = glXGetCurrentDrawable();
  set_window_class();

  const GLenum glew_result = glewInit();
  if (glew_result != GLEW_OK) {
    show_message_box(reinterpret_cast<const char*>(glewGetErrorString(glew_result)), "Alert",
                     BoxButtons::ok);
  }
  gl_layer().framebuffer_objects =
      glew_result == GLEW_OK && glewIsSupported("GL_EXT_framebuffer_object");

  fix_window_size(640, 400);
  x11_intercept_close(window_handle().x_display, window_handle().x_window, on_close_request);
  x11_special_keys_open(window_handle().x_window);
  install_window_key_sources();

  glutDisplayFunc(display_callback);
  glutTimerFunc(8, display_timer_callback, 0);
  glutKeyboardFunc(on_key_down);
  glutKeyboardUpFunc(on_key_up);
  glutSpecialFunc(on_special_down);
  glutSpecialUpFunc(on_special_up);
  glutMouseFunc(on_mouse_button);
  glutMotionFunc(on_mouse_motion);
  glutPassiveMotionFunc(on_mouse_motion);
  glutReshapeFunc(reshape_callback);
  glutMouseWheelFunc(on_mouse_wheel);
  glutCloseFunc(on_window_destroyed);
  glutTimerFunc(special_key_poll_ms, poll_special_keys, 0);
  return true;
}

void run_window(int argc, char** argv) {
  if (!open_window(argc, argv)) exit_process(1);
  glutMainLoop();
  // Only after the window was destroyed; the main-loop thread ends the process.
  for (;;)
    sleep_ms(100);
}
