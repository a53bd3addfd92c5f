// The window and its callbacks.
//
// FreeGLUT owns the window and the loop. What it does not do is done beside it with Xlib
// (platform/x11_window.h): the fixed size, swallowing the close request so the window stays
// until the process ends, and the keyboard (window_keys.cpp), which is taken off FreeGLUT's
// connection before FreeGLUT sees it: FreeGLUT tells neither which key was pressed nor Pause
// and Break, and its keyboard callbacks are therefore not registered.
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

#include <cstdarg>
#include <cstdio>
#include <string>

#include "display/hardware_img.h"
#include "display/presentation.h"
#include "display/window_keys.h"
#include "input/keyboard.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/x11_window.h"

namespace {

// ---- Keyboard sources ------------------------------------------------------------------------

OsKeyStates os_key_states(OsKeyQuery query) {
  OsKeyStates states;
  if (query == OsKeyQuery::lock_states) {
    const X11LockStates x = x11_lock_states();
    states.scroll_lock_on = x.scroll_lock_on;
    states.caps_lock_on = x.caps_lock_on;
    states.num_lock_on = x.num_lock_on;
    return states;
  }
  const X11KeyboardStates x = x11_keyboard_states();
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

// ---- Callbacks ---------------------------------------------------------------------------

// The mouse services are not part of this program; the callbacks only keep the window
// library's defaults from doing anything.
void on_mouse_button(int, int, int, int) {}
void on_mouse_motion(int, int) {}
void on_mouse_wheel(int, int, int, int) {}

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

// FreeGLUT's fatal errors (no display to open, no context): it would call exit() after this.
void on_window_library_error(const char* format, va_list arguments) {
  char reason[256];
  std::vsnprintf(reason, sizeof(reason), format, arguments);
  std::fprintf(stderr, "pilo-bot: %s\n", reason);
  exit_process(1);
}

}  // namespace

void end_on_lost_display() {
  x11_end_on_lost_display();
  glutInitErrorFunc(on_window_library_error);
}

void install_window_key_sources() {
  set_os_key_state_source(os_key_states);
  set_modifier_source(window_key_modifiers);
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
  // From here on every box stands above the window and takes the keyboard from it.
  set_message_box_owner(window_handle().x_window);

  const GLenum glew_result = glewInit();
  if (glew_result != GLEW_OK) {
    show_message_box(reinterpret_cast<const char*>(glewGetErrorString(glew_result)), "Alert",
                     BoxButtons::ok);
  }
  gl_layer().framebuffer_objects =
      glew_result == GLEW_OK && glewIsSupported("GL_EXT_framebuffer_object");

  fix_window_size(640, 400);
  x11_intercept_close(window_handle().x_display, window_handle().x_window, on_close_request);
  install_window_keys(window_handle().x_display, window_handle().x_window);
  install_window_key_sources();

  glutDisplayFunc(display_callback);
  glutTimerFunc(8, display_timer_callback, 0);
  // The keys come from install_window_keys, in their place among these.
  glutMouseFunc(on_mouse_button);
  glutMotionFunc(on_mouse_motion);
  glutPassiveMotionFunc(on_mouse_motion);
  glutReshapeFunc(reshape_callback);
  glutMouseWheelFunc(on_mouse_wheel);
  glutCloseFunc(on_window_destroyed);
  return true;
}

void run_window(int argc, char** argv) {
  if (!open_window(argc, argv)) exit_process(1);
  glutMainLoop();
  // Only after the window was destroyed; the main-loop thread ends the process.
  for (;;)
    sleep_ms(100);
}
