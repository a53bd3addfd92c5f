// Hardware images: the handle table, texture creation with its two fall-backs, release and
// binding. The state layer and the triangle batch are in gl_layer.cpp.
#include "display/hardware_img.h"

// clang-format off
#include <GL/glew.h>
#include <GL/glu.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/message_box.h"

namespace {

// Both objects live on the heap and are reached through pointers, so nothing destroys them at
// program exit. reset_hardware_images empties the table in place but replaces the layer object.
HardwareImageTable* table_instance = new HardwareImageTable();
GlLayerState* layer_instance = new GlLayerState();

void alert(std::string_view text) {
  show_message_box(text, "Alert", BoxButtons::ok);
}

// Doubles from 1 until the value fits: 640 gives 1024, 512 stays 512, and zero or a negative value
// gives 1. The 2^30 bound stops the shift before it would overflow int32_t.
int32_t smallest_power_of_two(int32_t value) {
  int32_t power = 1;
  while (power < value && power < (1 << 30))
    power <<= 1;
  return power;
}

// One glTexImage2D of level 0; true when OpenGL took it. Tests can make it fail.
bool upload_level0(const uint32_t* pixels, int32_t width, int32_t height) {
  // Errors left by earlier calls are drained first, so that the one read after the upload belongs
  // to the upload.
  while (glGetError() != GL_NO_ERROR) {
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  const bool failed = glGetError() != GL_NO_ERROR;
  GlLayerState& layer = gl_layer();
  // A forced failure still performs the real upload and only falsifies the answer. For an image
  // with pixels, a count of 1 sends make_texture to the padded upload, 2 to the mipmap build, and
  // 3 makes that report failure as well.
  if (layer.forced_upload_failures > 0) {
    --layer.forced_upload_failures;
    return false;
  }
  return !failed;
}

// Steps 3-5 of image creation: the texture at the image's size, else padded to powers of two,
// else built with mipmaps. Leaves the new texture bound.
void make_texture(hardware_img& image, const uint32_t* pixels) {
  GLuint name = 0;
  glGenTextures(1, &name);
  image.texture = name;
  // This binds behind the state layer's back: bound_texture still names the previous handle. Each
  // caller has to put that right afterwards, new_hardware_img by forgetting the binding and
  // bind_hardware_img by recording its own.
  glBindTexture(GL_TEXTURE_2D, name);
  // Rows are whole 32-bit words; say so in case someone changed the alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (upload_level0(pixels, image.width, image.height)) return;

  GlLayerState& layer = gl_layer();
  int32_t padded_width = 0;
  int32_t padded_height = 0;
  const uint32_t* padded = pad_to_power_of_two(pixels, image.width, image.height, layer.padding,
                                               padded_width, padded_height);
  // draw_image divides source positions by these sizes once texture_fit is not 0. A 640 x 400
  // image padded to 1024 x 512 therefore has its right edge near 640 / 1024 = 0.625 instead of 1.
  // If the padded upload fails too, the values are overwritten below.
  image.texture_fit = 1;
  image.texture_width = padded_width;
  image.texture_height = padded_height;
  if (padded != nullptr && upload_level0(padded, padded_width, padded_height)) return;

  GLint result = gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, image.width, image.height, GL_BGRA,
                                   GL_UNSIGNED_BYTE, pixels);
  if (layer.forced_upload_failures > 0) {
    --layer.forced_upload_failures;
    if (result == 0) result = GLU_OUT_OF_MEMORY;
  }
  if (result != 0) {
    alert("gluBuild2DMipmaps failed");
    alert(std::to_string(result));
  }
  // gluBuild2DMipmaps scales the picture itself to fit, so the image covers the whole texture and
  // coordinates are again taken over the image's own size.
  image.texture_fit = 2;
  image.texture_width = image.width;
  image.texture_height = image.height;
}

}  // namespace

HardwareImageTable& hardware_img_table() {
  return *table_instance;
}
// The reference is good only until reset_hardware_images, which deletes the object behind it;
// fetch it anew after a reset.
GlLayerState& gl_layer() {
  return *layer_instance;
}

// Takes no lock and deletes the chunks, so no other thread may be using the table, and every
// hardware_img pointer obtained earlier is dead afterwards.
void reset_hardware_images() {
  HardwareImageTable& table = hardware_img_table();
  for (auto& slot : table.chunks) {
    HardwareImageChunk* chunk = slot.exchange(nullptr);
    if (chunk == nullptr) continue;
    // Released records are visited too. Their pixels are not freed twice because free_hardware_img
    // clears owns_pending_pixels.
    for (int32_t i = 0; i < HardwareImageChunk::size; ++i) {
      if (chunk->records[i].owns_pending_pixels) std::free(chunk->records[i].pending_pixels);
    }
    delete chunk;
  }
  table.highest_handle = 0;
  table.released.clear();
  delete layer_instance;
  layer_instance = new GlLayerState();
}

// ---- The table ------------------------------------------------------------------------------

int32_t list_add() {
  HardwareImageTable& table = hardware_img_table();
  std::lock_guard<std::mutex> guard(table.lock);
  int32_t handle = 0;
  if (!table.released.empty()) {
    handle = table.released.back();
    table.released.pop_back();
  } else {
    // Handles start at 1, so handle 256 is slot 255 of chunk 0 and handle 257 is slot 0 of chunk
    // 1. Both failure returns leave highest_handle as it was, so the next call tries the same
    // number again.
    handle = table.highest_handle.load() + 1;
    const int32_t chunk_index = (handle - 1) / HardwareImageChunk::size;
    if (chunk_index >= HardwareImageTable::max_chunks) {
      alert("list_add: failed to allocate new buffer, structure size:");
      alert(std::to_string(sizeof(hardware_img)));
      return 0;
    }
    if (table.chunks[chunk_index].load() == nullptr) {
      auto* chunk = new (std::nothrow) HardwareImageChunk();
      if (chunk == nullptr) {
        alert("list_add: failed to allocate new buffer, structure size:");
        alert(std::to_string(sizeof(hardware_img)));
        return 0;
      }
      table.chunks[chunk_index].store(chunk);
    }
    // Stored only after the chunk is in place: find_hardware_img reads without the lock and turns
    // down handles above this value.
    table.highest_handle.store(handle);
  }
  HardwareImageChunk* chunk = table.chunks[(handle - 1) / HardwareImageChunk::size].load();
  const int32_t slot = (handle - 1) % HardwareImageChunk::size;
  // The record is cleared before in_use is set, so a lookup without the lock cannot find the
  // handle while its previous owner's values are still there.
  chunk->records[slot] = hardware_img{};
  chunk->in_use[slot].store(1);
  return handle;
}

void list_release(int32_t handle) {
  HardwareImageTable& table = hardware_img_table();
  std::lock_guard<std::mutex> guard(table.lock);
  // An unknown or already released handle is ignored, which keeps a handle from landing on the
  // stack twice and being given to two images. The lookup takes no lock itself, so calling it
  // under the guard cannot deadlock.
  if (find_hardware_img(handle) == nullptr) return;
  HardwareImageChunk* chunk = table.chunks[(handle - 1) / HardwareImageChunk::size].load();
  chunk->in_use[(handle - 1) % HardwareImageChunk::size].store(0);
  table.released.push_back(handle);
}

hardware_img* find_hardware_img(int32_t handle) {
  HardwareImageTable& table = hardware_img_table();
  if (handle <= 0 || handle > table.highest_handle.load()) return nullptr;
  HardwareImageChunk* chunk = table.chunks[(handle - 1) / HardwareImageChunk::size].load();
  const int32_t slot = (handle - 1) % HardwareImageChunk::size;
  if (chunk == nullptr || chunk->in_use[slot].load() == 0) return nullptr;
  return &chunk->records[slot];
}

// ---- Images ---------------------------------------------------------------------------------

const uint32_t* pad_to_power_of_two(const uint32_t* pixels, int32_t width, int32_t height,
                                    std::vector<uint32_t>& scratch, int32_t& padded_width,
                                    int32_t& padded_height) {
  // The padded sizes are set even when null is returned.
  padded_width = smallest_power_of_two(width);
  padded_height = smallest_power_of_two(height);
  if (padded_width == width && padded_height == height) return pixels;
  // Nothing to copy from: an empty image has no edge to repeat.
  if (pixels == nullptr || width <= 0 || height <= 0) return nullptr;
  const size_t needed = static_cast<size_t>(padded_width) * static_cast<size_t>(padded_height);
  try {
    // The scratch may be larger than needed and hold an earlier image. Only the picture and one
    // repeated column and row are written; texels beyond those keep old contents.
    if (scratch.size() < needed) scratch.resize(needed);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the caller goes on to the mipmap build, which needs no scratch
  }
  const size_t row = static_cast<size_t>(padded_width);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* target = scratch.data() + static_cast<size_t>(y) * row;
    std::memcpy(target, pixels + static_cast<size_t>(y) * static_cast<size_t>(width),
                static_cast<size_t>(width) * sizeof(uint32_t));
    // The repeated edge keeps linear filtering at the image's border from pulling in
    // whatever the padding holds.
    if (padded_width > width) target[width] = target[width - 1];
  }
  if (padded_height > height) {
    // The repeated column is included so that the corner texel is filled as well. For 5 x 3 padded
    // to 8 x 4, row 3 receives the 6 leading texels of row 2.
    const size_t columns = static_cast<size_t>(width) + (padded_width > width ? 1 : 0);
    std::memcpy(scratch.data() + static_cast<size_t>(height) * row,
                scratch.data() + static_cast<size_t>(height - 1) * row, columns * sizeof(uint32_t));
  }
  return scratch.data();
}

int32_t new_hardware_img(int32_t width, int32_t height, const uint32_t* pixels, int32_t flags) {
  const int32_t handle = list_add();
  // Covers a failed list_add too, since handle 0 is never found.
  hardware_img* image = find_hardware_img(handle);
  if (image == nullptr) return 0;
  image->width = width;
  image->height = height;
  image->framebuffer = 0;
  image->depth_buffer = 0;
  image->source_mode = 0;
  image->dest_mode = 1;
  // The zeros from list_add would read as nearest and clamp already applied. With -1 the first
  // filter and wrap requests reach OpenGL, whose default minifying filter expects mipmaps that a
  // plain upload does not have.
  image->mag_filter = -1;
  image->min_filter = -1;
  image->wrap_mode = -1;
  image->texture_fit = 0;
  image->valid = 1;

  if (flags & hardware_img_texture_later) {
    image->texture = 0;
    if (flags & hardware_img_copy_pixels) {
      const size_t bytes =
          static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint32_t);
      // malloc(0) may return null, which would look like a failed allocation, so an empty image
      // asks for one byte.
      auto* copy = static_cast<uint32_t*>(std::malloc(bytes > 0 ? bytes : 1));
      if (copy != nullptr && pixels != nullptr) std::memcpy(copy, pixels, bytes);
      image->pending_pixels = copy;
      image->owns_pending_pixels = copy != nullptr ? 1 : 0;
    } else {
      image->pending_pixels = const_cast<uint32_t*>(pixels);
      image->owns_pending_pixels = 0;
    }
    return handle;
  }

  make_texture(*image, pixels);
  // make_texture left the new texture bound. Without forgetting the old handle, a later bind of it
  // would return early and draw with the wrong texture.
  bind_hardware_img(-1);
  return handle;
}

void free_hardware_img(int32_t handle) {
  hardware_img* image = find_hardware_img(handle);
  if (image == nullptr) {
    alert("free_hardware_img: image does not exist");
    return;
  }
  GlLayerState& layer = gl_layer();
  // A texture or destination that is going away must not stay remembered: a later image
  // under the same handle would otherwise be taken as already bound.
  if (layer.bound_texture == handle) bind_hardware_img(-1);
  // Triangles still queued for this image are drawn by this call, which is why it comes before the
  // framebuffer and texture are deleted.
  if (layer.destination == handle) set_render_dest(-1);
  if (image->framebuffer != 0) glDeleteFramebuffersEXT(1, &image->framebuffer);
  if (image->depth_buffer != 0) glDeleteTextures(1, &image->depth_buffer);
  if (image->texture != 0) glDeleteTextures(1, &image->texture);
  if (image->owns_pending_pixels) std::free(image->pending_pixels);
  image->pending_pixels = nullptr;
  image->owns_pending_pixels = 0;
  image->valid = 0;
  // Released last: from here on another thread's list_add may take the handle and overwrite the
  // record.
  list_release(handle);
}

bool update_hardware_img(int32_t handle, const uint32_t* pixels, int32_t x1, int32_t y1, int32_t x2,
                         int32_t y2) {
  const hardware_img* image = find_hardware_img(handle);
  if (image == nullptr || image->texture == 0 || image->texture_fit != 0 || pixels == nullptr ||
      x1 < 0 || y1 < 0 || x2 >= image->width || y2 >= image->height || x1 > x2 || y1 > y2) {
    return false;
  }
  bind_hardware_img(handle);
  while (glGetError() != GL_NO_ERROR) {
  }
  // `pixels` points at the whole image, so OpenGL is told its row length and how much to skip.
  // With a width of 640, x1 = 8 and y1 = 16, reading starts at pixel 16 * 640 + 8 = 10248.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, image->width);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, x1);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, y1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x1, y1, x2 - x1 + 1, y2 - y1 + 1, GL_BGRA, GL_UNSIGNED_BYTE,
                  pixels);
  const bool taken = glGetError() == GL_NO_ERROR;
  // Every other upload reads whole images from their first pixel.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  return taken;
}

void bind_hardware_img(int32_t handle) {
  GlLayerState& layer = gl_layer();
  // -1 draws what is queued and forgets the handle; OpenGL's own binding stays as it is, and the
  // next bind of any image goes through.
  if (handle == -1) {
    flush_triangles();
    layer.bound_texture = -1;
    return;
  }
  if (layer.bound_texture == handle) return;
  hardware_img* image = find_hardware_img(handle);
  if (image == nullptr) return;
  // The queued triangles belong to the texture bound until now, so they are drawn before
  // make_texture or glBindTexture changes the binding.
  flush_triangles();
  if (image->texture == 0) {
    make_texture(*image, image->pending_pixels);
    // The pixels are needed only for this first upload. A copy is freed here; a caller's buffer is
    // merely let go and is not read again.
    if (image->owns_pending_pixels) std::free(image->pending_pixels);
    image->pending_pixels = nullptr;
    image->owns_pending_pixels = 0;
  }
  glBindTexture(GL_TEXTURE_2D, image->texture);
  layer.bound_texture = handle;
  // Without framebuffer objects the filters count as unset after every change of texture, so the
  // next set_texture_filter applies them again. wrap_mode keeps its remembered value.
  if (!layer.framebuffer_objects) {
    image->mag_filter = -1;
    image->min_filter = -1;
  }
}
