#include "display/presentation.h"

// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

#include <mutex>
#include <optional>

#include "desktop/copy_paste/window_clipboard.h"
#include "desktop/screen_reader/screen_post.h"
#include "display/display_frame.h"
#include "display/hardware_img.h"
#include "display/window.h"
#include "frame/program_flags.h"
#include "platform/key_trace.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace {

DisplayState* state_instance = new DisplayState();

// The frame the redraw shows, taken over from the builder's ring.
struct TakenFrame {
  int32_t index = no_frame;
  bool is_new = false;  // taken over now (a new texture is due)
};

// Steps 2-3: the newest ready record newer than the one displayed becomes the displayed one;
// older ready and displayed records go back to the builder. Held under claim_mutex so that
// the builder's claim never picks a record in the middle of this.
TakenFrame take_newest_frame(FrameRing& ring) {
  std::lock_guard<std::mutex> guard(ring.claim_mutex);
  const int32_t displayed = displayed_frame(ring);
  int32_t newest = no_frame;
  int64_t bound = displayed != no_frame ? ring.frames[displayed].order.load() : 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int64_t order = ring.frames[i].order.load();
    if (ring.frames[i].state.load() == FrameState::ready && order > bound) {
      newest = i;
      bound = order;
    }
  }
  if (newest == no_frame) return {displayed, false};
  if (newest == displayed) return {displayed, false};
  const int64_t newest_order = ring.frames[newest].order.load();
  for (int32_t i = 0; i < 3; ++i) {
    const FrameState state = ring.frames[i].state.load();
    if ((state == FrameState::ready || state == FrameState::displaying) &&
        ring.frames[i].order.load() < newest_order) {
      ring.frames[i].state.store(FrameState::free);
    }
  }
  ring.frames[newest].state.store(FrameState::displaying);
  return {newest, true};
}

// A finished record newer than the one on display: the next redraw would take it over.
bool newer_frame_ready(FrameRing& ring) {
  std::lock_guard<std::mutex> guard(ring.claim_mutex);
  const int32_t shown = displayed_frame(ring);
  const int64_t shown_order = shown == no_frame ? 0 : ring.frames[shown].order.load();
  for (const display_frame& frame : ring.frames) {
    if (frame.state.load() == FrameState::ready && frame.order.load() > shown_order) return true;
  }
  return false;
}

bool paused() {
  return flags().paused();
}

void alert(const char* text) {
  show_message_box(text, "Alert", BoxButtons::ok);
}

// A new frame that differs from the one in the texture by its change rectangle only: that
// rectangle is uploaded into the texture in place. A frame that skipped one (the redraw fell
// behind the builder), a full redraw or a new size goes the long way, as a new texture.
bool update_software_frame(DisplayState& d, const display_frame& frame) {
  const hardware_img* image = find_hardware_img(d.software_screen_hardware_frame);
  const FrameChange& change = frame.change;
  if (image == nullptr || change.since == 0 || change.since != d.texture_frame_order ||
      image->width != frame.width || image->height != frame.height) {
    return false;
  }
  return update_hardware_img(d.software_screen_hardware_frame, frame.pixels, change.x1, change.y1,
                             change.x2, change.y2);
}

// Slot 1: the software frame, as a texture made for a new frame or brought up to it in place.
void draw_software_frame(DisplayState& d, const display_frame& frame, bool is_new) {
  if (is_new && update_software_frame(d, frame)) {
    d.texture_frame_order = frame.order.load();
    ++d.textures_updated;
    is_new = false;
  }
  if (d.software_screen_hardware_frame != 0 && is_new) {
    free_hardware_img(d.software_screen_hardware_frame);
  }
  if (is_new || d.software_screen_hardware_frame == 0) {
    d.software_screen_hardware_frame = new_hardware_img(frame.width, frame.height, frame.pixels, 0);
    d.texture_frame_order = frame.order.load();
    ++d.textures_made;
  }
  if (d.software_screen_hardware_frame == 0) {
    alert("Invalid software_screen_hardware_frame!!");
    return;
  }
  const hardware_img* image = find_hardware_img(d.software_screen_hardware_frame);
  if (image == nullptr) {
    alert("Invalid software_screen_hardware_frame!");
    return;
  }
  constexpr int32_t slot = 1;
  draw_hardware_img(0, 0, frame.width - 1, frame.height - 1, d.software_screen_hardware_frame, 0, 0,
                    0, image->width - 1, image->height - 1, slot > 1 ? 1 : 0,
                    d.view.smooth ? 1 : 0);
  flush_triangles();
}

// Where this redraw's picture differs from the one last presented, in window pixels; nullopt:
// anywhere, as far as we know. Known only for a new frame that sits in the window's top-left
// corner at the window's whole scale (in a window of its own size, or one a tiling window
// manager holds larger, black beside it) and names the presented frame as the one it changed
// from; anything the window itself went through (an exposure, a size, full screen) makes it
// unknown.
std::optional<Rect> change_on_screen(const DisplayState& d, const display_frame& frame, bool is_new,
                                     bool window_went_through_something) {
  const FrameChange& change = frame.change;
  const int32_t n = d.window_scale;
  const bool whole_blocks =
      d.full_screen_mode == 0 && d.window_width >= frame.width * n &&
      d.window_height >= frame.height * n &&
      d.view.view_rect == Rect{0, 0, frame.width * n - 1, frame.height * n - 1};
  if (!is_new || window_went_through_something || !whole_blocks || change.since == 0 ||
      change.since != d.presented_frame_order || change.x1 > change.x2) {
    return std::nullopt;
  }
  return Rect{change.x1 * n, change.y1 * n, (change.x2 + 1) * n - 1, (change.y2 + 1) * n - 1};
}

// Over the frame: the cells the user selected, inverted. Only the picture shows them.
void draw_selection(DisplayState& d, const display_frame& frame,
                    const std::optional<ShownSelection>& shown) {
  if (!shown || shown->columns != frame.columns || shown->rows != frame.rows ||
      frame.columns <= 0 || frame.rows <= 0) {
    return;
  }
  if (d.selection_image == 0) {
    const uint32_t white = 0xFFFFFFFF;
    d.selection_image = new_hardware_img(1, 1, &white, 0);
  }
  const int32_t cell_width = frame.width / frame.columns;
  const int32_t cell_height = frame.height / frame.rows;
  for (const RowPart& part : span_rows(frame.columns, shown->span)) {
    draw_hardware_img(part.first_column * cell_width, part.row * cell_height,
                      (part.last_column + 1) * cell_width - 1, (part.row + 1) * cell_height - 1,
                      d.selection_image, 0, 0, 0, 0, 0, 2, 0);
  }
  flush_triangles();
  set_blend_mode(0);  // the next clear must reach the alpha too
}

// Slot 5: black bars beside or above and below a square-pixel picture.
void draw_letterbox_bars(DisplayState& d, const ViewInput& input) {
  if (d.view.letterbox_mode == 0) return;
  if (d.bar_image == 0) {
    const uint32_t black = 0;
    d.bar_image = new_hardware_img(1, 1, &black, 0);
  }
  const auto bars = letterbox_bars(input, d.view);
  const auto strips = letterbox_strips(input, d.view);
  for (size_t i = 0; i < bars.size(); ++i) {
    const Rect& bar = bars[i];
    const WindowClip clip{strips[i].x1, strips[i].y1, strips[i].x2, strips[i].y2};
    draw_hardware_img_clipped(bar.x1, bar.y1, bar.x2, bar.y2, d.bar_image, 0, 0, 0, 0, 0, 0, clip);
  }
  flush_triangles();
}

// Slots 0 to 5 into the back buffer: all of it, or only the part given (window pixels).
void draw_picture(DisplayState& d, const display_frame& frame, bool is_new, const ViewInput& input,
                  const std::optional<Rect>& part, const std::optional<ShownSelection>& selection) {
  if (part) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(part->x1, d.window_height - 1 - part->y2, part->x2 - part->x1 + 1,
              part->y2 - part->y1 + 1);
  }
  // Slot 0: the window, cleared to black.
  set_render_dest(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Slot 1: the software frame. Slots 2 to 4 (queued hardware-image commands and a
  // programmable layer) have nothing to draw in this program.
  draw_software_frame(d, frame, is_new);
  flush_triangles();
  draw_selection(d, frame, selection);
  // Slot 5: letterbox bars.
  draw_letterbox_bars(d, input);
  if (part) glDisable(GL_SCISSOR_TEST);
}

}  // namespace

DisplayState& display_state() {
  return *state_instance;
}

void reset_display_state() {
  delete state_instance;
  state_instance = new DisplayState();
}

namespace {

// What the window's events said since the last look: its pixels may be gone, or a size asked
// for was refused. A refusal comes as the size the window keeps, which no size report passes
// on; without this the request would stay pending, and full screen wait for it for good. A
// ConfigureNotify the server sent before it had the request (a move, a restack, a window
// manager's late notice of something earlier) carries that size too, and answers nothing: a
// second Alt+Enter would switch mode before the window has its size.
void note_window_events(DisplayState& d) {
  if (window_pixels_lost()) d.pixels_lost = true;
  if (d.reshape_pending) {
    const WindowConfigure configured = window_configured();
    if (configured.serial >= d.size_request_serial && configured.width == d.window_width &&
        configured.height == d.window_height) {
      d.reshape_pending = false;
    }
  }
}

// The window itself needs drawing, whatever the frame: its pixels may be gone, a full-screen
// request, a size or smoothing change, or a selection changed. A selection changed during a
// pause waits for its end, as newer frames do.
bool window_needs_redraw(const DisplayState& d) {
  return d.pixels_lost || d.full_screen_request != -1 || d.window_changed ||
         (selection_redraw_due() && !paused());
}

}  // namespace

bool redraw_due() {
  DisplayState& d = display_state();
  note_window_events(d);
  if (window_needs_redraw(d)) return true;
  if (paused()) return false;  // the window keeps the picture from before the pause
  // A build attempt that found nothing changed moves latest_frame_order on but publishes no
  // record: the window already shows that picture. A blink phase that turned does publish.
  return newer_frame_ready(frame_ring());
}

void display_timer_callback(int) {
  // A redraw request needs the window. Once FreeGLUT has set out to destroy it there is no
  // current window, and a request would make FreeGLUT end the process with code 1; the
  // window never comes back, so the timer is not armed again either.
  if (!window_exists() || glutGetWindow() == 0) return;
  DisplayState& d = display_state();
  ++d.timer_rounds;
  // FreeGLUT runs the redraw only after this callback returns, so the look comes after the
  // pause: a frame the builder publishes during it is drawn in this round, not 16 ms later.
  sleep_ms(4);
  // Only a redraw that changes the window is asked for: at the prompt a redraw of the same
  // frame would cost a clear, a draw and a swap 30 times a second under a software renderer.
  // While the window's pixels are lost this asks on every round: the window library holds
  // the redraw of a window it takes to be hidden, and runs it once the window shows.
  if (redraw_due()) glutPostRedisplay();
  int interval = static_cast<int>(1000.0 / d.display_rate) - 4;
  if (interval <= 0) interval = 1;
  glutTimerFunc(static_cast<unsigned>(interval), display_timer_callback, 0);
}

void reshape_callback(int width, int height) {
  DisplayState& d = display_state();
  d.window_width = width;
  d.window_height = height;
  d.reshape_pending = false;
  d.window_changed = true;
  set_render_mode(0);  // the next draw sets the projection up for the new size
}

FrameCells frame_cells(const display_frame& frame) {
  FrameCells cells{&frame.cells, frame.columns, frame.rows};
  cells.top_line = frame.top_line;
  cells.page_line = frame.page_line;
  if (!frame.page_cells.empty()) cells.page = &frame.page_cells;
  return cells;
}

void display_callback() {
  DisplayState& d = display_state();
  if (d.in_redraw) return;
  d.in_redraw = true;
  FrameRing& ring = frame_ring();
  note_window_events(d);

  // While paused the record on display stays: it and its texture are the picture from before
  // the pause, which a window that lost its pixels gets again. Newer records wait (the builder
  // takes back the older ones it needs).
  const bool keep_picture = paused();
  const TakenFrame taken =
      keep_picture ? TakenFrame{displayed_frame(ring), false} : take_newest_frame(ring);
  if (taken.is_new) {
    key_trace_frame_taken(ring.frames[taken.index].order.load());
    selection_follow_frame(frame_cells(ring.frames[taken.index]));
  }
  if (taken.index == no_frame) {  // nothing built yet
    d.in_redraw = false;
    return;
  }
  // Nothing to do: the frame, the window's size and its full-screen state are the ones on
  // the screen. latest_frame_order moving on without a new record is no change.
  if (!taken.is_new && !window_needs_redraw(d)) {
    d.in_redraw = false;
    return;
  }

  const bool window_went_through_something = window_needs_redraw(d);
  // Events from here on are for the next picture.
  d.pixels_lost = false;
  const display_frame& frame = ring.frames[taken.index];
  const int32_t frame_width = frame.width;
  const int32_t frame_height = frame.height;
  d.window_changed = false;
  // The window's own size: the frame's times the scale.
  const int32_t wanted_width = frame_width * d.window_scale;
  const int32_t wanted_height = frame_height * d.window_scale;

  // The window follows the frame while it is a window.
  if (d.full_screen_mode == 0 && d.full_screen_request == -1) {
    const bool size_changed =
        frame_width != d.last_frame_width || frame_height != d.last_frame_height;
    d.last_frame_width = frame_width;
    d.last_frame_height = frame_height;
    const bool at_wanted_size = d.window_width == wanted_width && d.window_height == wanted_height;
    // A tiling window manager holds the window at its tile's size and answers a request with
    // the same size: asked again from there, it would answer again, and each answer is a
    // redraw. The frame's size is asked for again once the window's size changes.
    const bool asked_from_here =
        d.window_width == d.size_asked_width && d.window_height == d.size_asked_height;
    if (at_wanted_size) {
      d.size_asked_width = d.size_asked_height = 0;
    } else if ((d.keep_window_at_frame_size || size_changed) &&
               (size_changed || !asked_from_here)) {
      // Before any request of the ask: the window library sends the size on its next pass.
      d.size_request_serial = window_next_request();
      fix_window_size(wanted_width, wanted_height);
      glutReshapeWindow(wanted_width, wanted_height);
      glutPostRedisplay();
      d.reshape_pending = true;
      d.size_asked_width = d.window_width;
      d.size_asked_height = d.window_height;
    }
  }

  if (!d.reshape_pending && d.full_screen_request != -1) {
    if (d.full_screen_request == 0) {
      if (d.full_screen_mode != 0) {
        d.reshape_pending = true;
        d.size_request_serial = window_next_request();
        // Asking for a size leaves full screen and gives the window its frame back.
        glutReshapeWindow(wanted_width, wanted_height);
        fix_window_size(wanted_width, wanted_height);
        glutPostRedisplay();
      }
      d.full_screen_mode = 0;
    } else {
      if (d.full_screen_mode == 0) {
        // A window whose smallest and largest size are the same may be refused full screen.
        unfix_window_size();
        glutFullScreen();
      }
      d.full_screen_mode = d.full_screen_request;
    }
    d.full_screen_request = -1;
  }

  const ViewInput input{d.window_width,     d.window_height,      frame_width,   frame_height,
                        d.full_screen_mode, d.full_screen_smooth, d.window_scale};
  d.view = compute_view_rect(input);
  post_view_rect(d.view.view_rect.x1, d.view.view_rect.y1, d.view.view_rect.x2,
                 d.view.view_rect.y2);
  GlLayerState& layer = gl_layer();
  layer.view = ViewMapping{d.window_width,      d.window_height, d.view.view_rect.x1,
                           d.view.view_rect.y1, d.view.scale_x,  d.view.scale_y};

  // The back buffer may still hold the last picture: then only the cells that changed since
  // are drawn, everything below clipped to them.
  start_window_picture(d.window_width, d.window_height);
  const std::optional<Rect> part =
      window_back_buffer_holds_last_picture()
          ? change_on_screen(d, frame, taken.is_new,
                             window_went_through_something || d.reshape_pending)
          : std::nullopt;
  if (part) ++d.partial_redraws;
  // The paused picture keeps the selection it had; one changed since is drawn after the pause.
  const std::optional<ShownSelection> selection =
      keep_picture ? d.presented_selection : shown_selection();
  if (!keep_picture) selection_drawn();
  draw_picture(d, frame, taken.is_new, input, part, selection);
  present_window(part, d.window_width, d.window_height);
  d.presented_frame_order = frame.order.load();
  d.presented_selection = selection;
  d.presented_in_round = d.timer_rounds;
  ++d.swaps;
  key_trace_mark(KeyStage::swapped);
  d.in_redraw = false;
}

void cycle_full_screen() {
  DisplayState& d = display_state();
  const FullScreenSetting next = next_full_screen_setting(
      FullScreenSetting{d.full_screen_mode, d.full_screen_request, d.full_screen_smooth});
  d.full_screen_request = next.request;
  // Between the two states of one full-screen mode only the smoothing changes and nothing
  // is requested; the next redraw must still draw, or the change would wait for a new frame.
  if (next.smooth != d.full_screen_smooth) d.window_changed = true;
  d.full_screen_smooth = next.smooth;
}
