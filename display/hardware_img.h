// Hardware images: frames as OpenGL textures, drawn as batched textured triangles.
//
// The display callback turns a new frame into a hardware_img (new_hardware_img), or puts the
// cells it changed into the one it has (update_hardware_img), draws it with
// draw_hardware_img, which only queues two triangles, and ends each layer with
// flush_triangles. A thin layer in front of OpenGL remembers the state it last set
// (destination, projection, bound texture, filter, wrap, blend, depth, cull) and touches
// OpenGL only when a request differs, drawing the queued triangles first; a redraw therefore
// costs one draw call per layer.
//
// Everything here runs on the main thread with the window's OpenGL context current, except
// the additions to and releases from hardware_img_table, which are locked because image
// services on other threads may create images too.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// A record as list_add hands it out is all zeros; new_hardware_img fills it in.
struct hardware_img {
  int32_t width = 0;  // image size in pixels
  int32_t height = 0;
  uint32_t texture = 0;      // OpenGL texture name; 0 until the texture exists
  uint32_t framebuffer = 0;  // framebuffer object when the image is a destination
  uint32_t depth_buffer = 0;
  uint32_t* pending_pixels = nullptr;  // pixels of a texture made on first bind
  uint8_t owns_pending_pixels = 0;     // 1: pending_pixels is our copy, freed with the image
  int32_t mag_filter = 0;              // 0 nearest, 1 linear, -1 not set yet
  int32_t min_filter = 0;
  int32_t wrap_mode = 0;      // 0 clamp to edge, 1 repeat, -1 not set yet
  int32_t texture_fit = 0;    // 0 own size; 1 padded to powers of two; 2 mipmaps
  int32_t texture_width = 0;  // texture size when texture_fit is not 0
  int32_t texture_height = 0;
  int32_t source_mode = 0;  // mode fields of image services this program does not use
  int32_t dest_mode = 0;
  int32_t valid = 0;  // 1 while the handle names an image
};

// Records by handle (1 up), in chunks that never move once made, so that a lookup needs no
// lock while another thread adds. Released handles are handed out again, newest first.
struct HardwareImageChunk {
  static constexpr int32_t size = 256;
  hardware_img records[size];
  std::atomic<uint8_t> in_use[size] = {};  // 1 while the handle is given out
};

struct HardwareImageTable {
  static constexpr int32_t max_chunks = 1024;  // 262,144 handles
  std::atomic<HardwareImageChunk*> chunks[max_chunks] = {};
  std::atomic<int32_t> highest_handle{0};  // highest handle ever given
  std::vector<int32_t> released;           // stack of released handles, under lock
  std::mutex lock;                         // additions and releases only
};

// Where flat drawing on the window maps frame pixels to (set by the display callback).
struct ViewMapping {
  int32_t window_width = 640;  // W x H: client size of the window
  int32_t window_height = 400;
  int32_t view_x1 = 0;  // top-left window pixel of the frame
  int32_t view_y1 = 0;
  float scale_x = 1.0f;  // window pixels per frame pixel
  float scale_y = 1.0f;
};

// The state layer in front of OpenGL. Every remembered value starts at -1 so that the
// first request always applies.
struct GlLayerState {
  int32_t destination = -1;          // 0 window, else a hardware_img handle
  int32_t render_mode = -1;          // 0 none, 1 flat, 2 perspective
  int32_t bound_texture = -1;        // handle whose texture is bound
  int32_t blend_mode = -1;           // 0 off, 1 alpha, 2 invert (draw white)
  int32_t depth_mode = -1;           // 0 off, 1 test and write, 2 test only
  int32_t cull_mode = -1;            // 0 off, 1 clockwise front, 2 counter-clockwise front
  bool framebuffer_objects = false;  // the driver offers GL_EXT_framebuffer_object
  ViewMapping view;
  // Triangle batch: 2 floats per vertex and per texture coordinate in flat mode; the
  // vectors only grow, the counts say how much is queued.
  std::vector<float> vertices;
  std::vector<float> texture_coords;
  size_t vertex_count = 0;             // floats queued in vertices
  size_t texture_count = 0;            // floats queued in texture_coords
  std::vector<uint32_t> padding;       // scratch for power-of-two uploads; only grows
  int64_t draw_calls = 0;              // glDrawArrays issued, for tests and figures
  int32_t forced_upload_failures = 0;  // tests: this many uploads pretend to fail
};

HardwareImageTable& hardware_img_table();
GlLayerState& gl_layer();

// Back to the start: forgets every image (without touching OpenGL) and the layer state.
// Tests and a fresh window only.
void reset_hardware_images();

// ---- The table --------------------------------------------------------------------------

// A zeroed record under a new or the most recently released handle; 0 when out of memory.
int32_t list_add();
void list_release(int32_t handle);
// Null for 0, negative, never given or released handles.
hardware_img* find_hardware_img(int32_t handle);

// ---- Images -----------------------------------------------------------------------------

inline constexpr int32_t hardware_img_texture_later = 1;  // make the texture on first bind
inline constexpr int32_t hardware_img_copy_pixels = 2;    // with the above: keep a copy

// pixels: width x height of 0xAARRGGBB. Without hardware_img_copy_pixels a later texture
// keeps the caller's buffer, which must stay alive until the first bind; it stays the
// caller's and is never freed here.
int32_t new_hardware_img(int32_t width, int32_t height, const uint32_t* pixels, int32_t flags);
void free_hardware_img(int32_t handle);
void bind_hardware_img(int32_t handle);
// Puts the rectangle x1..x2, y1..y2 (inclusive) of `pixels`, an image of the image's own
// size, into the same place of its texture: a frame that changed in one cell costs one cell's
// upload instead of a new texture. False, and nothing changed, when the image has no texture
// of its own size (padded or mipmapped) or OpenGL refused.
bool update_hardware_img(int32_t handle, const uint32_t* pixels, int32_t x1, int32_t y1, int32_t x2,
                         int32_t y2);

// Pads width x height pixels to powers of two (edge column and row repeated) into scratch;
// returns the pixels to upload (the input itself when both sides already are powers of
// two; null for an empty image) and the padded size.
const uint32_t* pad_to_power_of_two(const uint32_t* pixels, int32_t width, int32_t height,
                                    std::vector<uint32_t>& scratch, int32_t& padded_width,
                                    int32_t& padded_height);

// ---- The state layer --------------------------------------------------------------------

void set_render_dest(int32_t handle);
void set_render_mode(int32_t mode);
void set_texture_filter(int32_t smooth);
void set_texture_wrap(int32_t mode);
void set_blend_mode(int32_t mode);
void set_depth_mode(int32_t mode);
void set_cull_mode(int32_t mode);

// Rectangles are inclusive. A reversed destination mirrors the source.
void draw_hardware_img(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t source,
                       int32_t destination, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2,
                       int32_t blend, int32_t smooth);

// Window pixels (inclusive) outside of which a window draw leaves nothing; used for the
// letterbox bars, which must never cover the picture.
struct WindowClip {
  int32_t x1, y1, x2, y2;
};
void draw_hardware_img_clipped(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t source,
                               int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2, int32_t blend,
                               int32_t smooth, const WindowClip& clip);

void flush_triangles();
