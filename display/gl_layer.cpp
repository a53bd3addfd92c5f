// The state layer in front of OpenGL and the triangle batch.
//
// Every request compares with the value it last applied and returns when they are equal;
// otherwise it first draws what is queued (the queued triangles were meant for the old
// state), then applies and remembers. Draws only append to the batch, so a redraw in which
// nothing changes between two draws issues a single glDrawArrays.
// clang-format off
#include <GL/glew.h>
// clang-format on

#include <cmath>

#include "display/hardware_img.h"

namespace {

// Room for one more quad: 6 vertices of 3 floats, 6 texture coordinates of 2.
constexpr size_t quad_vertex_floats = 18;
constexpr size_t quad_texture_floats = 12;

void make_room_for_quad(GlLayerState& layer) {
  if (layer.vertices.size() - layer.vertex_count < quad_vertex_floats) {
    layer.vertices.resize(layer.vertices.size() * 2 + 1024);
  }
  if (layer.texture_coords.size() - layer.texture_count < quad_texture_floats) {
    layer.texture_coords.resize(layer.texture_coords.size() * 2 + 1024);
  }
}

void append(std::vector<float>& array, size_t& count, float a, float b) {
  array[count++] = a;
  array[count++] = b;
}

// Makes sure the image's framebuffer object exists; it renders into the image's texture.
void ensure_framebuffer(hardware_img& image, int32_t handle) {
  if (image.framebuffer != 0) return;
  if (image.texture == 0) {
    bind_hardware_img(handle);  // makes the pending texture
  }
  glGenFramebuffersEXT(1, &image.framebuffer);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, image.framebuffer);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                            image.texture, 0);
}

// Texture coordinate at the first and the last edge of a source span.
void edge_coordinates(int32_t s1, int32_t s2, int32_t size, float& first, float& last) {
  const float extent = static_cast<float>(size);
  // The 0.01 / 0.99 insets keep the edges inside the wanted texels, so nearest filtering
  // never picks a neighbour at an exact boundary.
  if (s1 <= s2) {
    first = (static_cast<float>(s1) + 0.01f) / extent;
    last = (static_cast<float>(s2) + 0.99f) / extent;
  } else {
    first = (static_cast<float>(s1) + 0.99f) / extent;
    last = (static_cast<float>(s2) + 0.01f) / extent;
  }
}

// The destination rectangle in window pixels (inclusive), from frame pixels.
void map_to_window(const ViewMapping& view, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   int32_t& out_x1, int32_t& out_y1, int32_t& out_x2, int32_t& out_y2) {
  // lrint rounds to nearest with ties to even (the default rounding mode).
  out_x1 = static_cast<int32_t>(std::lrint(view.scale_x * static_cast<float>(x1))) + view.view_x1;
  out_y1 = static_cast<int32_t>(std::lrint(view.scale_y * static_cast<float>(y1))) + view.view_y1;
  const int32_t w = static_cast<int32_t>(
      0.99 + static_cast<double>(static_cast<float>(x2 - x1 + 1) * view.scale_x));
  const int32_t h = static_cast<int32_t>(
      0.99 + static_cast<double>(static_cast<float>(y2 - y1 + 1) * view.scale_y));
  out_x2 = out_x1 + w - 1;
  out_y2 = out_y1 + h - 1;
}

// Shared body of the two draws. clip is in window pixels and only used for the window.
void draw_image(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t source, int32_t destination,
                int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2, int32_t blend, int32_t smooth,
                const WindowClip* clip) {
  if (destination < 0) destination = 0;
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(sx1, sx2);
  }
  if (y2 < y1) {
    std::swap(y1, y2);
    std::swap(sy1, sy2);
  }
  set_render_dest(destination);
  set_render_mode(1);
  GlLayerState& layer = gl_layer();
  if (destination == 0) map_to_window(layer.view, x1, y1, x2, y2, x1, y1, x2, y2);

  hardware_img* image = find_hardware_img(source);
  if (image == nullptr) return;
  bind_hardware_img(source);
  set_texture_filter(smooth);
  set_blend_mode(blend);
  set_depth_mode(0);
  set_cull_mode(0);
  set_texture_wrap(0);

  const int32_t tw = image->texture_fit != 0 ? image->texture_width : image->width;
  const int32_t th = image->texture_fit != 0 ? image->texture_height : image->height;
  float u1 = 0, u2 = 0, v1 = 0, v2 = 0;
  edge_coordinates(sx1, sx2, tw, u1, u2);
  edge_coordinates(sy1, sy2, th, v1, v2);

  // Pixel edges: the right and bottom edges lie after the last pixel.
  float left = static_cast<float>(x1);
  float top = static_cast<float>(y1);
  float right = static_cast<float>(x2 + 1);
  float bottom = static_cast<float>(y2 + 1);
  if (clip != nullptr) {
    // Trim to the clip, moving the texture coordinates along in proportion.
    const float clip_left = static_cast<float>(clip->x1);
    const float clip_top = static_cast<float>(clip->y1);
    const float clip_right = static_cast<float>(clip->x2 + 1);
    const float clip_bottom = static_cast<float>(clip->y2 + 1);
    if (left >= clip_right || right <= clip_left || top >= clip_bottom || bottom <= clip_top) {
      return;
    }
    const float du = (u2 - u1) / (right - left);
    const float dv = (v2 - v1) / (bottom - top);
    if (left < clip_left) u1 += du * (clip_left - left), left = clip_left;
    if (right > clip_right) u2 -= du * (right - clip_right), right = clip_right;
    if (top < clip_top) v1 += dv * (clip_top - top), top = clip_top;
    if (bottom > clip_bottom) v2 -= dv * (bottom - clip_bottom), bottom = clip_bottom;
  }

  make_room_for_quad(layer);
  append(layer.vertices, layer.vertex_count, left, top);
  append(layer.texture_coords, layer.texture_count, u1, v1);
  append(layer.vertices, layer.vertex_count, right, top);
  append(layer.texture_coords, layer.texture_count, u2, v1);
  append(layer.vertices, layer.vertex_count, left, bottom);
  append(layer.texture_coords, layer.texture_count, u1, v2);
  append(layer.vertices, layer.vertex_count, left, bottom);
  append(layer.texture_coords, layer.texture_count, u1, v2);
  append(layer.vertices, layer.vertex_count, right, top);
  append(layer.texture_coords, layer.texture_count, u2, v1);
  append(layer.vertices, layer.vertex_count, right, bottom);
  append(layer.texture_coords, layer.texture_count, u2, v2);
}

}  // namespace

void set_render_dest(int32_t handle) {
  GlLayerState& layer = gl_layer();
  if (handle == -1) {
    flush_triangles();
    layer.destination = -1;
    set_render_mode(0);
    return;
  }
  if (handle == layer.destination) return;
  flush_triangles();
  set_render_mode(0);
  if (handle == 0) {
    if (layer.framebuffer_objects) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  } else {
    hardware_img* image = find_hardware_img(handle);
    if (image == nullptr || !layer.framebuffer_objects) return;  // nowhere to draw
    ensure_framebuffer(*image, handle);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, image->framebuffer);
  }
  layer.destination = handle;
}

void set_render_mode(int32_t mode) {
  GlLayerState& layer = gl_layer();
  if (mode == layer.render_mode) return;
  flush_triangles();
  if ((mode == 1 || mode == 2) && layer.render_mode != 1 && layer.render_mode != 2) {
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    set_blend_mode(1);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glCullFace(GL_BACK);
  }
  // Flat drawing puts every rectangle on whole window pixels, so sampling each pixel more
  // than once changes nothing in the picture; under a software renderer it is work on every
  // redraw for nothing. Perspective drawing has edges inside pixels that gain from it.
  if (mode == 1) glDisable(GL_MULTISAMPLE);
  if (mode == 2) glEnable(GL_MULTISAMPLE);
  const hardware_img* target =
      layer.destination > 0 ? find_hardware_img(layer.destination) : nullptr;
  if (mode == 1 && target == nullptr) {
    const ViewMapping& view = layer.view;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, view.window_width, 0, view.window_height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // y grows downward from the window's top-left corner, as in the frame.
    glScalef(1.0f, -1.0f, 1.0f);
    glTranslatef(0.0f, static_cast<float>(-view.window_height), 0.0f);
    glViewport(0, 0, view.window_width, view.window_height);
  } else if (mode == 1) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, target->width, 0, target->height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, target->width, target->height);
  } else if (mode == 2) {
    // Perspective drawing serves services this program does not have: a plain frustum.
    const int32_t width = target != nullptr ? target->width : layer.view.window_width;
    const int32_t height = target != nullptr ? target->height : layer.view.window_height;
    const double aspect = height > 0 ? static_cast<double>(width) / height : 1.0;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.1 * aspect, 0.1 * aspect, -0.1, 0.1, 0.1, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, width, height);
  }
  layer.render_mode = mode;
}

void set_texture_filter(int32_t smooth) {
  GlLayerState& layer = gl_layer();
  hardware_img* image = find_hardware_img(layer.bound_texture);
  if (image == nullptr) return;
  if (image->min_filter == smooth && image->mag_filter == smooth) return;
  flush_triangles();
  const GLint filter = (smooth == 1 || image->texture_fit == 2) ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  image->min_filter = smooth;
  image->mag_filter = smooth;
}

void set_texture_wrap(int32_t mode) {
  GlLayerState& layer = gl_layer();
  hardware_img* image = find_hardware_img(layer.bound_texture);
  if (image == nullptr || image->wrap_mode == mode) return;
  flush_triangles();
  const GLint wrap = mode == 1 ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  image->wrap_mode = mode;
}

void set_blend_mode(int32_t mode) {
  GlLayerState& layer = gl_layer();
  if (layer.blend_mode == mode) return;
  flush_triangles();
  // Inverting writes colour only: the window's alpha stays opaque under a compositor.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, mode == 2 ? GL_FALSE : GL_TRUE);
  if (mode == 0) {
    glDisable(GL_BLEND);
  } else if (mode == 2) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);  // white drawn this way inverts what is there
  } else {
    glEnable(GL_BLEND);
    if (layer.framebuffer_objects && glBlendFuncSeparate != nullptr) {
      // Alpha adds up, so that drawing into an image keeps it opaque where it was.
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    } else {
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
  }
  layer.blend_mode = mode;
}

void set_depth_mode(int32_t mode) {
  GlLayerState& layer = gl_layer();
  if (layer.depth_mode == mode) return;
  flush_triangles();
  if (mode == 0) {
    glDisable(GL_DEPTH_TEST);
    glAlphaFunc(GL_ALWAYS, 0.0f);
  } else if (mode == 1) {
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.001f);
  } else {
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glAlphaFunc(GL_ALWAYS, 0.0f);
  }
  layer.depth_mode = mode;
}

void set_cull_mode(int32_t mode) {
  GlLayerState& layer = gl_layer();
  if (layer.cull_mode == mode) return;
  flush_triangles();
  if (mode == 0) {
    glDisable(GL_CULL_FACE);
  } else {
    glFrontFace(mode == 1 ? GL_CW : GL_CCW);
    glEnable(GL_CULL_FACE);
  }
  layer.cull_mode = mode;
}

void draw_hardware_img(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t source,
                       int32_t destination, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2,
                       int32_t blend, int32_t smooth) {
  draw_image(x1, y1, x2, y2, source, destination, sx1, sy1, sx2, sy2, blend, smooth, nullptr);
}

void draw_hardware_img_clipped(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t source,
                               int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2, int32_t blend,
                               int32_t smooth, const WindowClip& clip) {
  draw_image(x1, y1, x2, y2, source, 0, sx1, sy1, sx2, sy2, blend, smooth, &clip);
}

void flush_triangles() {
  GlLayerState& layer = gl_layer();
  if (layer.vertex_count == 0) return;
  if (layer.vertex_count == layer.texture_count) {
    glVertexPointer(2, GL_FLOAT, 8, layer.vertices.data());
    glTexCoordPointer(2, GL_FLOAT, 8, layer.texture_coords.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(layer.vertex_count / 2));
  } else {
    glVertexPointer(3, GL_FLOAT, 12, layer.vertices.data());
    glTexCoordPointer(2, GL_FLOAT, 8, layer.texture_coords.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(layer.vertex_count / 3));
  }
  ++layer.draw_calls;
  layer.vertex_count = 0;
  layer.texture_count = 0;
}
