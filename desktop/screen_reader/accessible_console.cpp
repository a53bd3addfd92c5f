// The accessible tree, made by hand with ATK and exported by atk-bridge:
//
//   application "pilo-bot" -> frame (the window's title; Component, Window)
//                          -> terminal (Text, Component): the screen as ScreenText
//
// The accessibility thread owns every ATK object and runs a GLib main context of its own, on
// which atk-bridge answers the bus. The frame builder posts the shown page as it publishes a
// frame, the window its focus; both wake this context, whose screen source hands the newest
// post and the time to TerminalUpdates (terminal_updates.h). That decides when a post is shown
// and what it announces, the way a terminal does (rows that scrolled off the top, one smallest
// delete and insert, the caret; rows that scrolled off since the last update read back from
// the history and inserted before they go; scrolled back, the rows that leave and enter and
// the view's place as the terminal's name); this side turns each into an ATK signal once the
// text shows it, and wakes again when the next step is due.
// Nothing here reads screen memory or takes a lock that anyone else takes.
#include "desktop/screen_reader/accessible_console.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop/screen_reader/screen_post.h"
#include "desktop/screen_reader/screen_text.h"
#include "desktop/screen_reader/terminal_updates.h"
#include "desktop/scrollback/history.h"

namespace {

// Events sent while atk-bridge is still learning who listens are lost; the state is sent again
// once this has passed.
constexpr guint settle_ms = 500;

struct Rectangle {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Owned by the accessibility thread; nothing else touches it.
struct Accessibility {
  std::string window_title;
  AtkObject* application = nullptr;
  AtkObject* frame = nullptr;
  AtkObject* terminal = nullptr;
  TerminalUpdates updates{history()};  // the terminal's text, and when it changes
  bool focused = false;                // as last announced
  int32_t selection_first = -1;        // the copy selection's cells, as last announced
  int32_t selection_last = -1;
  GMainContext* context = nullptr;
  xcb_connection_t* x = nullptr;  // our own connection, for where the window is
};

Accessibility& state() {
  static Accessibility& instance = *new Accessibility;
  return instance;
}

// The context the posts wake; set once, before posting starts.
std::atomic<GMainContext*> woken_context{nullptr};

void wake_context() {
  if (GMainContext* context = woken_context.load(std::memory_order_acquire))
    g_main_context_wakeup(context);
}

// ---- Where things are on the desktop ----

// The window's client area in root coordinates, asked of the X server on our own connection
// (xcb reports a vanished window as an error reply, not through a process-wide handler).
std::optional<Rectangle> window_on_screen() {
  Accessibility& a = state();
  const auto window = static_cast<xcb_window_t>(window_facts().window_id.load());
  if (window == 0) return std::nullopt;
  if (a.x == nullptr) a.x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(a.x)) return std::nullopt;
  // An error comes back in `error`, which is ours to free, rather than in the event queue.
  xcb_generic_error_t* error = nullptr;
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(a.x, xcb_get_geometry(a.x, window), &error);
  free(error);
  if (geometry == nullptr) return std::nullopt;
  Rectangle r{0, 0, geometry->width, geometry->height};
  error = nullptr;
  xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
      a.x, xcb_translate_coordinates(a.x, window, geometry->root, 0, 0), &error);
  free(error);
  free(geometry);
  if (origin == nullptr) return std::nullopt;
  r.x = origin->dst_x;
  r.y = origin->dst_y;
  free(origin);
  return r;
}

// The picture inside the window, in window pixels.
Rectangle picture_in_window() {
  const WindowFacts& f = window_facts();
  const int32_t x1 = f.view_x1.load(std::memory_order_relaxed);
  const int32_t y1 = f.view_y1.load(std::memory_order_relaxed);
  return {x1, y1, f.view_x2.load(std::memory_order_relaxed) - x1 + 1,
          f.view_y2.load(std::memory_order_relaxed) - y1 + 1};
}

// A rectangle in window pixels, moved to the coordinates asked for. The frame is the window,
// so window and parent coordinates of the terminal are the same.
Rectangle from_window(Rectangle r, AtkCoordType coords) {
  if (coords == ATK_XY_SCREEN) {
    const Rectangle window = window_on_screen().value_or(Rectangle{});
    r.x += window.x;
    r.y += window.y;
  }
  return r;
}

// Cell (column, row) of the page in window pixels.
Rectangle cell_in_window(int32_t column, int32_t row) {
  const TerminalUpdates& t = state().updates;
  const Rectangle picture = picture_in_window();
  const int32_t left = picture.x + column * picture.width / t.columns();
  const int32_t top = picture.y + row * picture.height / t.rows();
  return {left, top, picture.x + (column + 1) * picture.width / t.columns() - left,
          picture.y + (row + 1) * picture.height / t.rows() - top};
}

// ---- The objects ----

struct PiloApplication {
  AtkObject parent;
};
struct PiloApplicationClass {
  AtkObjectClass parent_class;
};
struct PiloFrame {
  AtkObject parent;
};
struct PiloFrameClass {
  AtkObjectClass parent_class;
};
struct PiloTerminal {
  AtkObject parent;
};
struct PiloTerminalClass {
  AtkObjectClass parent_class;
};

void frame_component_init(AtkComponentIface* iface);
void frame_window_init(AtkWindowIface*) {}
void terminal_text_init(AtkTextIface* iface);
void terminal_component_init(AtkComponentIface* iface);

G_DEFINE_TYPE(PiloApplication, pilo_application, ATK_TYPE_OBJECT)
G_DEFINE_TYPE_WITH_CODE(PiloFrame, pilo_frame, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, frame_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, frame_window_init))
G_DEFINE_TYPE_WITH_CODE(PiloTerminal, pilo_terminal, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, terminal_text_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, terminal_component_init))

gint one_child(AtkObject*) {
  return 1;
}

gint first_in_parent(AtkObject*) {
  return 0;
}

AtkObject* application_child(AtkObject*, gint index) {
  return index == 0 ? ATK_OBJECT(g_object_ref(state().frame)) : nullptr;
}

void pilo_application_init(PiloApplication*) {}
void pilo_application_class_init(PiloApplicationClass* klass) {
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_n_children = one_child;
  object->ref_child = application_child;
}

AtkObject* frame_child(AtkObject*, gint index) {
  return index == 0 ? ATK_OBJECT(g_object_ref(state().terminal)) : nullptr;
}

// The states an object's parent class gives, the ones it always has, and one more while the
// window has the keyboard.
AtkStateSet* states_of(AtkObject* object, gpointer parent_class,
                       std::initializer_list<AtkStateType> always, AtkStateType while_focused) {
  AtkStateSet* states = ATK_OBJECT_CLASS(parent_class)->ref_state_set(object);
  for (const AtkStateType s : always)
    atk_state_set_add_state(states, s);
  if (state().focused) atk_state_set_add_state(states, while_focused);
  return states;
}

AtkStateSet* frame_states(AtkObject* object) {
  return states_of(object, pilo_frame_parent_class,
                   {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_SHOWING, ATK_STATE_VISIBLE},
                   ATK_STATE_ACTIVE);
}

void pilo_frame_init(PiloFrame*) {}
void pilo_frame_class_init(PiloFrameClass* klass) {
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_n_children = one_child;
  object->ref_child = frame_child;
  object->get_index_in_parent = first_in_parent;
  object->ref_state_set = frame_states;
}

void frame_extents(AtkComponent*, gint* x, gint* y, gint* width, gint* height,
                   AtkCoordType coords) {
  const Rectangle window = window_on_screen().value_or(Rectangle{});
  *x = coords == ATK_XY_WINDOW ? 0 : window.x;
  *y = coords == ATK_XY_WINDOW ? 0 : window.y;
  *width = window.width;
  *height = window.height;
}

void frame_component_init(AtkComponentIface* iface) {
  iface->get_extents = frame_extents;
  iface->get_layer = [](AtkComponent*) { return ATK_LAYER_WINDOW; };
}

AtkStateSet* terminal_states(AtkObject* object) {
  return states_of(object, pilo_terminal_parent_class,
                   {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE, ATK_STATE_EDITABLE,
                    ATK_STATE_MULTI_LINE, ATK_STATE_SHOWING, ATK_STATE_VISIBLE},
                   ATK_STATE_FOCUSED);
}

void pilo_terminal_init(PiloTerminal*) {}
void pilo_terminal_class_init(PiloTerminalClass* klass) {
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_index_in_parent = first_in_parent;
  object->ref_state_set = terminal_states;
}

void terminal_extents(AtkComponent*, gint* x, gint* y, gint* width, gint* height,
                      AtkCoordType coords) {
  const Rectangle r = from_window(picture_in_window(), coords);
  *x = r.x, *y = r.y, *width = r.width, *height = r.height;
}

void terminal_component_init(AtkComponentIface* iface) {
  iface->get_extents = terminal_extents;
  iface->get_layer = [](AtkComponent*) { return ATK_LAYER_WIDGET; };
}

// ---- The terminal's text ----

// ATK's end offset -1 means the end of the text.
gchar* text_between(AtkText*, gint start, gint end) {
  const ScreenText& text = state().updates.text();
  if (end < 0) end = text.length();
  return g_strdup(text_utf8(text, start, end).c_str());
}

gchar* text_range(TextRange range, gint* start, gint* end) {
  *start = range.start;
  *end = range.end;
  return g_strdup(text_utf8(state().updates.text(), range.start, range.end).c_str());
}

TextUnit unit_of(AtkTextGranularity granularity) {
  switch (granularity) {
    case ATK_TEXT_GRANULARITY_CHAR:
      return TextUnit::character;
    case ATK_TEXT_GRANULARITY_WORD:
      return TextUnit::word;
    default:  // a sentence or a paragraph is a row: the screen has no other structure
      return TextUnit::line;
  }
}

gchar* string_at(AtkText*, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  return text_range(text_unit_at(state().updates.text(), offset, unit_of(granularity)), start, end);
}

// The older boundary calls get the same units, which are those of the _START boundaries that
// screen readers ask for; the _END boundaries are answered alike.
TextRange boundary_unit(gint offset, AtkTextBoundary boundary) {
  const ScreenText& text = state().updates.text();
  switch (boundary) {
    case ATK_TEXT_BOUNDARY_CHAR:
      return text_unit_at(text, offset, TextUnit::character);
    case ATK_TEXT_BOUNDARY_WORD_START:
    case ATK_TEXT_BOUNDARY_WORD_END:
      return text_unit_at(text, offset, TextUnit::word);
    default:
      return text_unit_at(text, offset, TextUnit::line);
  }
}

gchar* text_at(AtkText*, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  return text_range(boundary_unit(offset, boundary), start, end);
}

gchar* text_before(AtkText*, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  const TextRange here = boundary_unit(offset, boundary);
  if (here.start == 0) return text_range({0, 0}, start, end);
  return text_range(boundary_unit(here.start - 1, boundary), start, end);
}

gchar* text_after(AtkText*, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  const TextRange here = boundary_unit(offset, boundary);
  if (here.end >= state().updates.text().length())
    return text_range({here.end, here.end}, start, end);
  return text_range(boundary_unit(here.end, boundary), start, end);
}

gunichar character_at(AtkText*, gint offset) {
  const ScreenText& text = state().updates.text();
  return offset >= 0 && offset < text.length() ? text.characters[offset] : 0;
}

// Rows of the text above the rows on view: rows that left, not yet dropped. Boxes and points
// map to the rows on view past them, so that flat review reads what the window shows.
int32_t text_rows_above() {
  const TerminalUpdates& t = state().updates;
  return static_cast<int32_t>(
      std::count(t.text().characters.begin(), t.text().characters.begin() + t.rows_above(), U'\n'));
}

void character_extents(AtkText*, gint offset, gint* x, gint* y, gint* width, gint* height,
                       AtkCoordType coords) {
  const TextCell cell = text_cell_at(state().updates.text(), offset);
  const Rectangle r =
      from_window(cell_in_window(cell.column, cell.row - text_rows_above()), coords);
  *x = r.x, *y = r.y, *width = r.width, *height = r.height;
}

gint offset_at_point(AtkText*, gint x, gint y, AtkCoordType coords) {
  const TerminalUpdates& t = state().updates;
  const Rectangle origin = from_window({}, coords);
  const Rectangle picture = picture_in_window();
  const int32_t px = x - origin.x - picture.x;
  const int32_t py = y - origin.y - picture.y;
  if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) return -1;
  return text_offset_at(t.text(), {py * t.rows() / picture.height + text_rows_above(),
                                   px * t.columns() / picture.width});
}

AtkAttributeSet* run_attributes(AtkText*, gint, gint* start, gint* end) {
  *start = 0;
  *end = state().updates.text().length();
  return nullptr;
}

// The copy selection, where it lies in the text.
std::optional<TextRange> copy_selection() {
  const Accessibility& a = state();
  if (a.selection_first < 0) return std::nullopt;
  const int32_t columns = a.updates.columns();
  const int32_t above = text_rows_above() * columns;
  return text_range_of_cells(a.updates.text(), columns, a.selection_first + above,
                             a.selection_last + above);
}

gchar* selection_text(AtkText*, gint index, gint* start, gint* end) {
  const std::optional<TextRange> range = copy_selection();
  if (index != 0 || !range) {
    *start = *end = 0;
    return nullptr;
  }
  return text_range(*range, start, end);
}

void terminal_text_init(AtkTextIface* iface) {
  iface->get_text = text_between;
  iface->get_text_at_offset = text_at;
  iface->get_text_before_offset = text_before;
  iface->get_text_after_offset = text_after;
  iface->get_string_at_offset = string_at;
  iface->get_character_at_offset = character_at;
  iface->get_caret_offset = [](AtkText*) -> gint { return state().updates.text().caret; };
  iface->get_character_count = [](AtkText*) -> gint { return state().updates.text().length(); };
  iface->get_character_extents = character_extents;
  iface->get_offset_at_point = offset_at_point;
  iface->get_run_attributes = run_attributes;
  iface->get_n_selections = [](AtkText*) -> gint { return copy_selection() ? 1 : 0; };
  iface->get_selection = selection_text;
  iface->set_caret_offset = [](AtkText*, gint) -> gboolean { return FALSE; };
}

// ---- Changes ----

// Each change and name as an ATK signal, sent when the text already shows it.
class AtkTerminalSink final : public TerminalSink {
 public:
  void text_changed(const TextChange& change) override {
    AtkObject* terminal = state().terminal;
    if (change.kind == TextChange::Kind::caret) {
      g_signal_emit_by_name(terminal, "text-caret-moved", change.at);
      return;
    }
    const auto length = static_cast<gint>(change.characters.size());
    const std::string utf8 = text_utf8({change.characters, change.cells, 0}, 0, length);
    g_signal_emit_by_name(terminal,
                          change.kind == TextChange::Kind::insert ? "text-insert" : "text-remove",
                          change.at, length, utf8.c_str());
  }
  void name_changed(const std::string& name) override {
    atk_object_set_name(state().terminal, name.c_str());
  }
};

void announce_focus(bool focused) {
  Accessibility& a = state();
  a.focused = focused;
  g_signal_emit_by_name(a.frame, focused ? "activate" : "deactivate");
  atk_object_notify_state_change(a.frame, ATK_STATE_ACTIVE, focused);
  atk_object_notify_state_change(a.terminal, ATK_STATE_FOCUSED, focused);
}

void follow_focus() {
  const bool focused = window_facts().focused.load() != 0;
  if (focused != state().focused) announce_focus(focused);
}

// A frame may be built while a line is half printed: TerminalUpdates holds the newest post
// until the screen has been still a little longer than a build takes, so that a line is
// announced whole, and drops the rows that left once a screen reader has read them. The source
// is ready again when its next step is due.
void follow_screen(GSource* source) {
  Accessibility& a = state();
  const gint64 now_us = g_get_monotonic_time();
  a.updates.receive(take_screen(), now_us);
  AtkTerminalSink sink;
  a.updates.step(now_us, sink);
  g_source_set_ready_time(source, a.updates.next_due_us());
}

void follow_selection() {
  Accessibility& a = state();
  const WindowFacts& f = window_facts();
  const int32_t first = f.selection_first.load();
  const int32_t last = f.selection_last.load();
  if (first == a.selection_first && last == a.selection_last) return;
  a.selection_first = first;
  a.selection_last = last;
  g_signal_emit_by_name(a.terminal, "text-selection-changed");
}

// A source that is ready whenever a post is waiting (the posts wake the context) or the next
// step of the updates is due (its ready time).
gboolean posts_waiting(GSource*, gint* timeout_ms) {
  *timeout_ms = -1;
  return (window_facts().focused.load() != 0) != state().focused;
}

gboolean posts_check(GSource*) {
  return TRUE;  // cheap enough to look at every wake-up
}

gboolean dispatch_posts(GSource* source, GSourceFunc, gpointer) {
  follow_focus();
  follow_screen(source);
  follow_selection();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs post_source_functions = {posts_waiting, posts_check, dispatch_posts,
                                      nullptr,       nullptr,     nullptr};

gboolean send_state_again(gpointer) {
  Accessibility& a = state();
  if (a.focused) {
    announce_focus(true);
  } else {
    atk_object_notify_state_change(a.frame, ATK_STATE_ACTIVE, false);
    atk_object_notify_state_change(a.terminal, ATK_STATE_FOCUSED, false);
  }
  g_signal_emit_by_name(a.terminal, "text-caret-moved", a.updates.text().caret);
  return G_SOURCE_REMOVE;
}

AtkObject* root() {
  return state().application;
}

void make_tree() {
  Accessibility& a = state();
  a.application = ATK_OBJECT(g_object_new(pilo_application_get_type(), nullptr));
  atk_object_set_name(a.application, "pilo-bot");
  atk_object_set_role(a.application, ATK_ROLE_APPLICATION);

  a.frame = ATK_OBJECT(g_object_new(pilo_frame_get_type(), nullptr));
  atk_object_set_name(a.frame, a.window_title.c_str());
  atk_object_set_role(a.frame, ATK_ROLE_FRAME);
  atk_object_set_parent(a.frame, a.application);

  a.terminal = ATK_OBJECT(g_object_new(pilo_terminal_get_type(), nullptr));
  atk_object_set_role(a.terminal, ATK_ROLE_TERMINAL);
  // Named from the start, empty: ATK tells no one of a first name, and the view's place is
  // said by changing it.
  atk_object_set_name(a.terminal, "");
  atk_object_set_parent(a.terminal, a.frame);

  // The bridge finds the tree through the utility class.
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = root;
  util->get_toolkit_name = [] { return static_cast<const gchar*>("pilo-bot"); };
  util->get_toolkit_version = [] { return static_cast<const gchar*>(PILO_BOT_VERSION); };
}

void run_accessibility() {
  // Named as the program's other threads are, for figures and debuggers.
  pthread_setname_np(pthread_self(), "pilo-accessible");
  Accessibility& a = state();
  a.context = g_main_context_new();
  g_main_context_push_thread_default(a.context);
  make_tree();
  // Non-zero: no accessibility bus (or NO_AT_BRIDGE); then the bridge must not be told of a
  // context, and the program goes on as if this thread had never started.
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) return;
  atk_bridge_set_event_context(a.context);

  GSource* posts = g_source_new(&post_source_functions, sizeof(GSource));
  g_source_attach(posts, a.context);
  GSource* settle = g_timeout_source_new(settle_ms);
  g_source_set_callback(settle, send_state_again, nullptr, nullptr);
  g_source_attach(settle, a.context);

  woken_context.store(a.context, std::memory_order_release);
  start_screen_posts(wake_context);
  follow_focus();
  for (;;)
    g_main_context_iteration(a.context, TRUE);
}

// Whether a session bus, or the accessibility bus itself, can be reached without D-Bus
// starting one: with no address at all, libdbus would fork a launcher from this process, and
// a child forked from a program with several threads may hang before it runs anything,
// left behind when the program ends.
bool bus_within_reach() {
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
  };
  if (const char* disabled = std::getenv("NO_AT_BRIDGE"); disabled && std::string(disabled) == "1")
    return false;
  if (named("AT_SPI_BUS_ADDRESS") || named("DBUS_SESSION_BUS_ADDRESS")) return true;
  // Where libdbus looks for a user's session bus before it would launch one.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat socket_status {};
  return runtime != nullptr && runtime[0] == '/' &&
         stat((std::string(runtime) + "/bus").c_str(), &socket_status) == 0 &&
         S_ISSOCK(socket_status.st_mode);
}

}  // namespace

void start_accessibility(const char* window_title) {
  if (!bus_within_reach()) return;
  state().window_title = window_title;
  // Lives as long as the process, which ends with _exit. Without a thread there is no
  // accessibility, and the program runs on.
  try {
    std::thread(run_accessibility).detach();
  } catch (const std::system_error&) {
  }
}
