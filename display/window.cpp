// The window and its callbacks.
//
// FreeGLUT owns the window and the loop. What it does not do is done beside it with Xlib
// (platform/x11_window.h): the fixed size, swallowing the close request so the window stays
// until the process ends, and the keyboard (desktop/keyboard_layouts), which is read off
// FreeGLUT's connection as Xlib reads it: FreeGLUT tells neither which key was pressed nor
// Pause and Break, and its keyboard callbacks are therefore not registered. Once the window
// exists it installs the desktop's capabilities: the keys and copy and paste get what they
// need of it as hooks, the screen reader learns it from posts, and none reaches in here.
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

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "desktop/copy_paste/window_clipboard.h"
#include "desktop/keyboard_layouts/window_keys.h"
#include "desktop/screen_reader/accessible_console.h"
#include "desktop/screen_reader/screen_post.h"
#include "desktop/scrollback/window_scrollback.h"
#include "display/display_frame.h"
#include "display/hardware_img.h"
#include "display/presentation.h"
#include "display/window_scale.h"
#include "input/keyboard.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/x11_desktop.h"
#include "platform/x11_errors.h"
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

// The program has no use for the mouse; the window's copy and paste read the buttons off the
// connection (desktop/copy_paste). These callbacks only keep the window library's defaults
// from doing anything.
void on_mouse_button(int, int, int, int) {}
void on_mouse_motion(int, int) {}
void on_mouse_wheel(int, int, int, int) {}

// The user asked to close the window: the program ends, the window stays until then.
void on_close_request() {
  end_paste();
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
  exit_for_fatal_error(reason);
}

// ---- What the keys and copy and paste ask of the window -------------------------------------

// The frame the window shows. The builder never takes back the record on display, so its
// cells stay as they are on this thread.
FrameCells shown_cells() {
  const FrameRing& ring = frame_ring();
  const int32_t shown = displayed_frame(ring);
  if (shown == no_frame) return FrameCells{};
  return frame_cells(ring.frames[shown]);
}

std::optional<int32_t> cell_at(int x, int y, int32_t columns, int32_t rows, bool clamp) {
  const DisplayState& d = display_state();
  return cell_at_pixel(d.view, d.last_frame_width, d.last_frame_height, columns, rows, x, y, clamp);
}

int32_t past_edge(int y) {
  const Rect& picture = display_state().view.view_rect;
  return y < picture.y1 ? -1 : y > picture.y2 ? 1 : 0;
}

// The accessibility thread hears where the keyboard is; losing it ends a paste still typing.
void on_focus(bool focused) {
  post_window_focus(focused);
  if (!focused) end_paste();
}

// The wheel belongs to the history, the other buttons to copy and paste.
bool on_other_event(const XEvent& event) {
  return on_history_event(event) || on_clipboard_event(event);
}

// ---- Presenting -----------------------------------------------------------------------------

bool glx_offers(const char* extension) {
  Display* display = window_handle().x_display;
  const char* names = glXQueryExtensionsString(display, DefaultScreen(display));
  if (names == nullptr) return false;
  std::istringstream list(names);
  std::string name;
  while (list >> name) {
    if (name == extension) return true;
  }
  return false;
}

using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);

// Looked up once the window exists; null when the driver does not offer it.
CopySubBuffer copy_sub_buffer() {
  static const CopySubBuffer copy = [] {
    if (!glx_offers("GLX_MESA_copy_sub_buffer")) return CopySubBuffer{nullptr};
    return reinterpret_cast<CopySubBuffer>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
  }();
  return copy;
}

// The window's size as the server has it now; 0 x 0 when it can't be read.
WindowSize server_window_size() {
  const WindowHandle& w = window_handle();
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(w.x_display, w.x_window, &root, &x, &y, &width, &height, &border, &depth) == 0) {
    return {};
  }
  return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

// ---- The scale --------------------------------------------------------------------------

// A window manager's title bar and borders, which must fit beside the picture. The window is
// not mapped yet, so its real frame (_NET_FRAME_EXTENTS) is not known: this is more than the
// window managers we know add to a window that cannot be resized.
constexpr int32_t decoration_allowance_width = 16;
constexpr int32_t decoration_allowance_height = 64;

// Where -geometry +X+Y puts the window, as the window library reads it (the last one given);
// none without it, or for a place counted from the right or bottom edge, whose monitor depends
// on the window's size: then the primary monitor's room counts.
std::optional<X11Point> geometry_position(int argc, char** argv) {
  std::optional<X11Point> at;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-geometry") != 0) continue;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0;
    const int given = XParseGeometry(argv[i + 1], &x, &y, &width, &height);
    const bool from_top_left = (given & (XNegative | YNegative)) == 0;
    const bool placed = (given & XValue) != 0 && (given & YValue) != 0;
    at = placed && from_top_left ? std::optional<X11Point>(X11Point{x, y}) : std::nullopt;
  }
  return at;
}

int32_t choose_window_scale(std::optional<X11Point> at, std::optional<int32_t> asked_scale) {
  const X11DesktopFacts desktop = x11_desktop_facts(at);
  const char* gdk_scale = std::getenv("GDK_SCALE");
  const int32_t wanted = wanted_window_scale(ScaleSources{
      asked_scale, gdk_scale != nullptr ? std::optional<std::string>(gdk_scale) : std::nullopt,
      desktop.xft_dpi});
  if (!desktop.available) return wanted;
  const X11Area& area = desktop.work_area;
  const bool framed = desktop.window_manager;
  const int32_t scale = fitting_window_scale(
      wanted,
      ScaleRoom{initial_window_width, initial_window_height, area.width, area.height,
                framed ? decoration_allowance_width : 0, framed ? decoration_allowance_height : 0});
  if (asked_scale && scale < *asked_scale) {
    std::fprintf(stderr,
                 "pilo-bot: --scale %d does not fit the screen's work area of %d x %d; "
                 "using %d\n",
                 static_cast<int>(*asked_scale), static_cast<int>(area.width),
                 static_cast<int>(area.height), static_cast<int>(scale));
  }
  return scale;
}

}  // namespace

void start_window_picture(int32_t width, int32_t height) {
  WindowHandle& w = window_handle();
  // A window presented by copies since it last changed size still has a back buffer of the
  // old size. Swapping it shows the same picture again and makes the drawing that follows fit.
  if (w.buffer.width != 0 && w.buffer != WindowSize{width, height}) swap_window_buffers();
  // After a swap the driver takes the window's size at the first drawing, which follows now;
  // a buffer kept by copies keeps its size, and asks for no look.
  if (copy_sub_buffer() != nullptr && w.buffer.width == 0) w.size_at_drawing = server_window_size();
  // Counted after any look above, whose round trip brought in every event sent before it.
  w.configures_at_begin = x11_window_configured().count;
}

void swap_window_buffers() {
  glutSwapBuffers();
  window_handle().buffer = {};
  window_handle().swapped = true;
}

void present_window(const std::optional<Rect>& part, int32_t width, int32_t height) {
  const CopySubBuffer copy = copy_sub_buffer();
  WindowHandle& w = window_handle();
  const WindowSize drawn_for{width, height};
  const WindowSize at_drawing = std::exchange(w.size_at_drawing, WindowSize{});
  const std::optional<uint64_t> configures = std::exchange(w.configures_at_begin, std::nullopt);
  // The copy reads its rectangle out of the driver's back buffer, whose size the driver took
  // from the window at the first drawing after the last swap and kept through the copies
  // since. A rectangle beyond that buffer makes the driver read past its end: with MIT-SHM the
  // server refuses the image; without it (a remote display, a container) the kernel refuses
  // the driver's XPutImage write, and Xlib takes that for a lost connection, which ends the
  // program. So the copy is made only when the buffer's size is the one drawn for: known from
  // earlier copies, or after a swap the window's as the drawing began and as it ends, between
  // which the driver took it. The window must have that size too, or the picture would not
  // fill it. Two looks alike still miss a size changed and changed back between them, under
  // the drawing: so no ConfigureNotify may have come since the picture began either, counted
  // after the last look, whose round trip brought in every one the server sent before it.
  // Anything else swaps, which fits any size; then too the back buffer holds the whole
  // picture, the part having been drawn over the picture presented last.
  const bool buffer_fits = w.buffer.width != 0 ? w.buffer == drawn_for : at_drawing == drawn_for;
  const bool sizes_agree = copy != nullptr && w.swapped && buffer_fits &&
                           server_window_size() == drawn_for &&
                           configures == x11_window_configured().count;
  if (!sizes_agree) {
    swap_window_buffers();
    return;
  }
  w.buffer = drawn_for;
  // Never beyond the picture drawn.
  const Rect whole{0, 0, width - 1, height - 1};
  Rect r = part.value_or(whole);
  r = Rect{std::max(r.x1, 0), std::max(r.y1, 0), std::min(r.x2, whole.x2),
           std::min(r.y2, whole.y2)};
  if (r.x1 > r.x2 || r.y1 > r.y2) return;
  // GLX counts rows from the bottom.
  copy(w.x_display, w.x_window, r.x1, height - 1 - r.y2, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
  ++w.copies;
}

bool window_pixels_lost() {
  return window_handle().exists && x11_window_pixels_lost();
}

WindowConfigure window_configured() {
  const X11Configured c = x11_window_configured();
  return {c.serial, c.width, c.height};
}

uint64_t window_next_request() {
  const WindowHandle& w = window_handle();
  return w.exists ? x11_next_request(w.x_display) : 0;
}

bool window_back_buffer_holds_last_picture() {
  const WindowHandle& w = window_handle();
  return w.exists && w.buffer.width != 0;
}

void use_one_display(int argc, char** argv) {
  // The window library takes the display from these same arguments, else from DISPLAY.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-display") == 0) setenv("DISPLAY", argv[i + 1], 1);
  }
}

void end_on_lost_display() {
  x11_end_on_lost_display();
  x11_install_error_handler();
  glutInitErrorFunc(on_window_library_error);
}

void install_window_key_sources() {
  set_os_key_state_source(os_key_states);
  set_modifier_source(window_key_modifiers);
  set_full_screen_cycle_hook(cycle_full_screen);
}

// The program sets no title of its own.
constexpr const char* window_title = "Untitled";

bool open_window(int argc, char** argv, std::optional<int32_t> asked_scale) {
  // Before glutInit, which takes -geometry out of the arguments: its place counts (the window
  // library puts the window there), its size never does.
  const std::optional<X11Point> at = geometry_position(argc, argv);
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH | GLUT_MULTISAMPLE);
  DisplayState& d = display_state();
  d.window_scale = choose_window_scale(at, asked_scale);
  d.window_width = initial_window_width * d.window_scale;
  d.window_height = initial_window_height * d.window_scale;
  glutInitWindowSize(d.window_width, d.window_height);
  if (!glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) return false;
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);

  x11_prepare_next_mapped_window(name_window_for_desktop);
  glutCreateWindow(window_title);
  window_handle() = WindowHandle{};  // a new window and context: nothing presented yet
  window_handle().exists = true;
  window_handle().x_display = glXGetCurrentDisplay();
  window_handle().x_window = glXGetCurrentDrawable();
  post_window_id(window_handle().x_window);
  // Should the library ever map its window by another call, the names come late, not never.
  if (x11_prepare_next_mapped_window(nullptr) != nullptr)
    name_window_for_desktop(window_handle().x_display, window_handle().x_window);
  // From here on every box stands above the window and takes the keyboard from it.
  set_message_box_owner(window_handle().x_window);

  // Should the window library or the driver have put a handler of its own in place, the
  // process's comes back: no protocol error may end the program.
  x11_install_error_handler();

  const GLenum glew_result = glewInit();
  if (glew_result != GLEW_OK) {
    show_message_box(reinterpret_cast<const char*>(glewGetErrorString(glew_result)), "Alert",
                     BoxButtons::ok);
  }
  gl_layer().framebuffer_objects =
      glew_result == GLEW_OK && glewIsSupported("GL_EXT_framebuffer_object");

  x11_intercept_close(window_handle().x_display, window_handle().x_window, on_close_request);
  install_window_keys(window_handle().x_display, window_handle().x_window,
                      WindowKeyHooks{paste_clipboard, end_paste, on_focus, on_other_event,
                                     on_history_key, on_key_to_program});
  install_window_clipboard(
      window_handle().x_display, window_handle().x_window,
      ClipboardWindow{shown_cells, cell_at, past_edge, window_exists, post_selection});
  install_window_key_sources();
  start_accessibility(window_title);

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

void run_window(int argc, char** argv, std::optional<int32_t> asked_scale) {
  if (!open_window(argc, argv, asked_scale)) exit_process(1);
  glutMainLoop();
  // Only after the window was destroyed; the main-loop thread ends the process.
  for (;;)
    sleep_ms(100);
}
