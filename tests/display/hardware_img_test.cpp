// Textures and the drawing layer against Mesa's software renderer in a private Xvfb.
// clang-format off
#include <GL/glew.h>
// clang-format on

#include "display/hardware_img.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_box.h"
#include "tests/display/gl_test_support.h"

namespace {

// Draws known pictures through the hardware-image layer and checks them as pixels read back, as
// vertices and counters in gl_layer(), and as OpenGL's own state. The fixture resets the shared
// window before each test and collects message boxes as text. Draws stay queued until
// flush_triangles or a change of texture, filter or blending sends them, so the queue is inspected
// before the flush and pixels are read after it. Rectangle corners are inclusive: 0 to 639 covers
// 640 pixels.
constexpr int window_width = 640;
constexpr int window_height = 400;

// A picture in which every pixel differs from its neighbours, so a shift or a mirror by one
// pixel shows.
std::vector<uint32_t> pattern(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A step right adds 1 to blue and a step down adds 11, both modulo 256, so neighbours differ
      // even where a channel wraps. Pixel (2, 1) has r = 17, g = 3 and b = 13, giving 0xFF11030D.
      const uint32_t r = static_cast<uint32_t>(x * 7 + y * 3) & 0xFF;
      const uint32_t g = static_cast<uint32_t>(x ^ y) & 0xFF;
      const uint32_t b = static_cast<uint32_t>(x + y * 11) & 0xFF;
      pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return pixels;
}

class HardwareImage : public ::testing::Test {
 protected:
  void SetUp() override {
    open_plain_test_window();
    set_message_box_handler([this](const BoxRequest& request) {
      boxes.push_back(request.title + ": " + request.text);
      return BoxAnswer::ok;
    });
  }
  // The handler captures this, so it has to be replaced before the fixture is destroyed; a later
  // box would otherwise be pushed into a dead vector.
  void TearDown() override { set_message_box_handler({}); }

  // Draws the whole image 1:1 at the window's top-left corner and reads the window back.
  std::vector<uint32_t> draw_whole(int32_t handle, int32_t width, int32_t height) {
    // Clearing first makes a pixel that the draw misses read as 0 instead of showing an earlier
    // picture.
    glClear(GL_COLOR_BUFFER_BIT);
    draw_hardware_img(0, 0, width - 1, height - 1, handle, 0, 0, 0, width - 1, height - 1, 0, 0);
    flush_triangles();
    return read_back_buffer(0, 0, width, height, window_height);
  }

  std::vector<std::string> boxes;
};

TEST_F(HardwareImage, FrameSizedTextureLandsPixelForPixel) {
  const auto pixels = pattern(window_width, window_height);
  const int32_t handle = new_hardware_img(window_width, window_height, pixels.data(), 0);
  ASSERT_NE(find_hardware_img(handle), nullptr);
  EXPECT_EQ(find_hardware_img(handle)->texture_fit, 0);

  // The queued quad before it is drawn: pixel edges and inset texture coordinates.
  draw_hardware_img(0, 0, 639, 399, handle, 0, 0, 0, 639, 399, 0, 0);
  const GlLayerState& layer = gl_layer();
  // vertex_count counts floats, not points: two triangles of three points with x and y each make
  // 12.
  ASSERT_EQ(layer.vertex_count, 12u);
  const std::vector<float> vertices(layer.vertices.begin(), layer.vertices.begin() + 12);
  // The triangles share the diagonal from (640, 0) to (0, 400). The inclusive corner (639, 399)
  // becomes the edge (640, 400), one past the last pixel.
  EXPECT_EQ(vertices, (std::vector<float>{0, 0, 640, 0, 0, 400, 0, 400, 640, 0, 640, 400}));
  // Each coordinate lies 0.01 of a texel inside the image edge. Indices 0 and 1 belong to the
  // top-left point, 10 and 11 to the bottom-right one.
  EXPECT_FLOAT_EQ(layer.texture_coords[0], 0.01f / 640);
  EXPECT_FLOAT_EQ(layer.texture_coords[1], 0.01f / 400);
  EXPECT_FLOAT_EQ(layer.texture_coords[10], 639.99f / 640);
  EXPECT_FLOAT_EQ(layer.texture_coords[11], 399.99f / 400);
  flush_triangles();

  EXPECT_EQ(first_difference(read_back_buffer(0, 0, window_width, window_height, window_height),
                             pixels.data(), window_width, window_height),
            "");
}

TEST_F(HardwareImage, DrawsWithEqualStateShareOneDrawCall) {
  const auto pixels = pattern(64, 32);
  const int32_t handle = new_hardware_img(64, 32, pixels.data(), 0);
  // The pixels are the same but the handle is not, so a second draw call in the last case comes
  // from the change of texture alone.
  const int32_t other = new_hardware_img(64, 32, pixels.data(), 0);
  struct Case {
    const char* what;
    int32_t second_source;
    int32_t second_blend;
    int32_t second_smooth;
    int64_t draw_calls;
  };
  // One call means that both quads went out together. Two means that the changed state forced the
  // first quad out before the second was queued.
  const Case cases[] = {
      {"same texture, filter and blend", handle, 0, 0, 1},
      {"blending switched on", handle, 1, 0, 2},
      {"smoothing switched on", handle, 0, 1, 2},
      {"another texture", other, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Settle every state first, so that only the second draw can cause a change.
    draw_hardware_img(0, 0, 63, 31, handle, 0, 0, 0, 63, 31, 0, 0);
    flush_triangles();
    const int64_t before = gl_layer().draw_calls;
    draw_hardware_img(0, 0, 63, 31, handle, 0, 0, 0, 63, 31, 0, 0);
    draw_hardware_img(100, 0, 163, 31, c.second_source, 0, 0, 0, 63, 31, c.second_blend,
                      c.second_smooth);
    flush_triangles();
    EXPECT_EQ(gl_layer().draw_calls - before, c.draw_calls);
  }
}

TEST_F(HardwareImage, ReversedDestinationMirrorsTheSource) {
  const auto pixels = pattern(64, 32);
  const int32_t handle = new_hardware_img(64, 32, pixels.data(), 0);
  struct Case {
    const char* what;
    bool mirror_x;
    bool mirror_y;
  };
  const Case cases[] = {{"left to right", true, false}, {"top to bottom", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glClear(GL_COLOR_BUFFER_BIT);
    // Swapping the destination corners on an axis asks for the mirror, while the source rectangle
    // stays in order. With x running from 63 to 0, window column 0 shows source column 63.
    draw_hardware_img(c.mirror_x ? 63 : 0, c.mirror_y ? 31 : 0, c.mirror_x ? 0 : 63,
                      c.mirror_y ? 0 : 31, handle, 0, 0, 0, 63, 31, 0, 0);
    flush_triangles();
    std::vector<uint32_t> expected(pixels.size());
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        const int from_x = c.mirror_x ? 63 - x : x;
        const int from_y = c.mirror_y ? 31 - y : y;
        expected[static_cast<size_t>(y) * 64 + x] =
            pixels[static_cast<size_t>(from_y) * 64 + from_x];
      }
    }
    EXPECT_EQ(
        first_difference(read_back_buffer(0, 0, 64, 32, window_height), expected.data(), 64, 32),
        "");
  }
}

TEST_F(HardwareImage, OnePixelImageFillsARectangle) {
  const uint32_t colour = 0xFF336699u;
  const int32_t handle = new_hardware_img(1, 1, &colour, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  draw_hardware_img(100, 50, 299, 149, handle, 0, 0, 0, 0, 0, 0, 0);
  flush_triangles();
  const auto window = read_back_buffer(0, 0, window_width, window_height, window_height);
  // Everything outside the rectangle is expected to keep the clear colour, so a draw one pixel too
  // large fails as surely as one too small. The inclusive corners give 200 x 100 filled pixels.
  std::vector<uint32_t> expected(window.size(), 0);
  for (int y = 50; y <= 149; ++y) {
    for (int x = 100; x <= 299; ++x)
      expected[static_cast<size_t>(y) * window_width + x] = colour;
  }
  EXPECT_EQ(first_difference(window, expected.data(), window_width, window_height), "");
}

TEST_F(HardwareImage, ScaledMappingRoundsToWindowPixels) {
  // Square pixels on 1920 x 1080: frame pixels are 2.7 window pixels, offset by 96.
  gl_layer().view = ViewMapping{1920, 1080, 96, 0, 2.7f, 2.7f};
  const uint32_t colour = 0xFFFFFFFFu;
  const int32_t handle = new_hardware_img(1, 1, &colour, 0);
  struct Case {
    int32_t x1, y1, x2, y2;
    float left, top, right, bottom;  // pixel edges in window pixels
  };
  // The start is rounded and the size is truncated after adding 0.99. For x from -36 to -1, -97.2
  // rounds to -97 and the left edge is 96 - 97 = -1; the width is truncate(97.2 + 0.99) = 98, so
  // the right edge is 97.
  const Case cases[] = {
      {0, 0, 639, 399, 96, 0, 1824, 1080},  // the whole frame
      {-36, 0, -1, 399, -1, 0, 97, 1080},   // the left bar, before clipping
      {640, 0, 676, 399, 1824, 0, 1924, 1080},
      {1, 1, 1, 1, 99, 3, 102, 6},  // round(2.7) = 3, width truncate(3.69) = 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.x1 << ", " << c.y1 << ")-(" << c.x2 << ", " << c.y2 << ")");
    draw_hardware_img(c.x1, c.y1, c.x2, c.y2, handle, 0, 0, 0, 0, 0, 0, 0);
    // This must be read before the flush. Flushing empties the queue, so the quad of the next case
    // starts at index 0 again.
    const std::vector<float>& v = gl_layer().vertices;
    EXPECT_EQ(v[0], c.left);
    EXPECT_EQ(v[1], c.top);
    EXPECT_EQ(v[10], c.right);
    EXPECT_EQ(v[11], c.bottom);
    flush_triangles();
  }
}

TEST_F(HardwareImage, ClippedDrawStaysInsideItsStrip) {
  // The left bar of square pixels on 1920 x 1080 maps one pixel into the picture at x = 96;
  // clipped to the strip left of the picture it ends at x = 95.
  gl_layer().view = ViewMapping{1920, 1080, 96, 0, 2.7f, 2.7f};
  const uint32_t black = 0;
  const int32_t handle = new_hardware_img(1, 1, &black, 0);
  draw_hardware_img_clipped(-36, 0, -1, 399, handle, 0, 0, 0, 0, 0, 0, WindowClip{0, 0, 95, 1079});
  const std::vector<float>& v = gl_layer().vertices;
  // The unclipped quad would run from -1 to 97. The clip corners are inclusive, so column 95 gives
  // the right edge 96.
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[10], 96.0f);
  EXPECT_EQ(v[11], 1080.0f);
  flush_triangles();
  // Wholly outside its strip, a draw queues nothing.
  draw_hardware_img_clipped(0, 0, 639, 399, handle, 0, 0, 0, 0, 0, 0, WindowClip{0, 0, 95, 1079});
  EXPECT_EQ(gl_layer().vertex_count, 0u);
}

TEST_F(HardwareImage, UploadFallsBackToPaddingThenMipmaps) {
  const auto pixels = pattern(window_width, window_height);
  struct Case {
    int32_t failures;
    int32_t fit;
    int32_t texture_width, texture_height;
    std::vector<std::string> boxes;
  };
  // Each forced failure moves the upload one step on: direct (fit 0), padded to the next powers of
  // two (fit 1), then mipmaps (fit 2). When all three fail the image still exists with fit 2, and
  // two boxes report it.
  const Case cases[] = {
      {0, 0, 0, 0, {}},
      {1, 1, 1024, 512, {}},
      {2, 2, 640, 400, {}},
      {3, 2, 640, 400, {"Alert: gluBuild2DMipmaps failed", "Alert: 100902"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failures << " failed uploads");
    boxes.clear();
    gl_layer().forced_upload_failures = c.failures;
    const int32_t handle = new_hardware_img(window_width, window_height, pixels.data(), 0);
    const hardware_img* image = find_hardware_img(handle);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->texture_fit, c.fit);
    EXPECT_EQ(image->texture_width, c.texture_width);
    EXPECT_EQ(image->texture_height, c.texture_height);
    EXPECT_EQ(boxes, c.boxes);
    // Here the picture fills only part of its texture, 640 / 1024 = 0.625 of the width, so the
    // draw has to scale its coordinates to leave the padding out.
    if (c.fit == 1) {
      // The padded texture still maps frame pixel (i, j) to window pixel (i, j).
      EXPECT_EQ(first_difference(draw_whole(handle, window_width, window_height), pixels.data(),
                                 window_width, window_height),
                "");
    }
    free_hardware_img(handle);
  }
}

TEST_F(HardwareImage, ImageTooWideForTheDriverIsBuiltWithMipmaps) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // Only the width exceeds the limit, so a single row is enough and the array stays small. Padding
  // would make the texture wider still, which leaves the mipmap path, and it must succeed without
  // an alert.
  const std::vector<uint32_t> pixels(static_cast<size_t>(max_size) + 1, 0xFF00FF00u);
  const int32_t handle = new_hardware_img(max_size + 1, 1, pixels.data(), 0);
  ASSERT_NE(find_hardware_img(handle), nullptr);
  EXPECT_EQ(find_hardware_img(handle)->texture_fit, 2);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(HardwareImage, FreedHandleIsGivenOutAgainAndDrawsTheNewImage) {
  const uint32_t red = 0xFFFF0000u;
  const uint32_t blue = 0xFF0000FFu;
  const int32_t first = new_hardware_img(1, 1, &red, 0);
  // Drawing leaves the first texture bound, which sets up the stale binding that the reused handle
  // could be mistaken for.
  draw_whole(first, 1, 1);
  free_hardware_img(first);
  // A texture made on first bind under the same handle must not pass for the old, bound one.
  const int32_t second =
      new_hardware_img(1, 1, &blue, hardware_img_texture_later | hardware_img_copy_pixels);
  EXPECT_EQ(second, first);
  // Zero shows that no texture has been made yet. The draw below creates it, after which
  // pending_pixels is null.
  EXPECT_EQ(find_hardware_img(second)->texture, 0u);
  EXPECT_EQ(draw_whole(second, 1, 1), std::vector<uint32_t>{0x0000FF});
  EXPECT_NE(find_hardware_img(second)->texture, 0u);
  EXPECT_EQ(find_hardware_img(second)->pending_pixels, nullptr);
}

TEST_F(HardwareImage, FreeingAMissingImageOnlySaysSo) {
  free_hardware_img(42);
  // Comparing the whole vector also proves that there was exactly one box.
  EXPECT_EQ(boxes, std::vector<std::string>{"Alert: free_hardware_img: image does not exist"});
}

TEST_F(HardwareImage, FlatDrawingSamplesEachPixelOnce) {
  GLint sample_buffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
  // An assertion that ends the test, because the flag checked below has no effect in a window
  // without sample buffers.
  ASSERT_EQ(sample_buffers, 1) << "the window was asked for with multisampling";
  // Flat drawing covers whole window pixels only; four samples a pixel would only cost.
  set_render_dest(0);
  set_render_mode(1);
  EXPECT_FALSE(glIsEnabled(GL_MULTISAMPLE));
  set_render_mode(2);
  EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE)) << "perspective drawing has edges inside pixels";
  // Going back from mode 2 checks that multisampling is switched off again, not merely off at the
  // start.
  set_render_mode(1);
  EXPECT_FALSE(glIsEnabled(GL_MULTISAMPLE));
}

TEST_F(HardwareImage, StateRequestsTouchOpenGlOnlyOnChange) {
  set_render_dest(0);
  set_render_mode(1);
  set_blend_mode(1);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  // Someone else switched blending off behind the layer's back: an equal request is
  // skipped, which shows that it does not reach OpenGL.
  glDisable(GL_BLEND);
  set_blend_mode(1);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // The layer still remembers blending as on. Asking for 0 first makes the next request for 1 a
  // real change, so it reaches OpenGL again.
  set_blend_mode(0);
  set_blend_mode(1);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));

  set_depth_mode(1);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // Depth mode 1 switches on the alpha test together with the depth test.
  EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
  set_depth_mode(0);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  // Cull mode 2 both enables culling and chooses the winding that counts as front, so the two are
  // checked separately.
  set_cull_mode(2);
  GLint front = 0;
  glGetIntegerv(GL_FRONT_FACE, &front);
  EXPECT_EQ(front, GL_CCW);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  set_cull_mode(0);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

}  // namespace
