// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel pipeline on the headless device: exact read-back, the
// premultiplied clear, filtering, presenting into a drawable, texture reuse,
// refusals, and two render threads drawing at once.
#include "gpu/vesk_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "gl_test_drawable.h"

namespace {

using Pixels = std::vector<uint8_t>;
using Rgba = std::array<uint8_t, 4>;

Rgba rgba_at(const uint8_t *p) { return {p[0], p[1], p[2], p[3]}; }

constexpr vesk_clear_color k_opaque_blue{0.0f, 0.0f, 1.0f, 1.0f};
constexpr vesk_clear_color k_transparent{0.0f, 0.0f, 0.0f, 0.0f};

// Each channel within `tolerance` of the expected one.
::testing::AssertionResult near(const Pixels &got, size_t pixel,
                                const Rgba &want, int tolerance = 0) {
  const uint8_t *p = &got[pixel * 4];
  for (int c = 0; c < 4; c++)
    if (std::abs(p[c] - want[c]) > tolerance)
      return ::testing::AssertionFailure()
             << "pixel " << pixel << " is (" << +p[0] << ", " << +p[1] << ", "
             << +p[2] << ", " << +p[3] << "), want (" << +want[0] << ", "
             << +want[1] << ", " << +want[2] << ", " << +want[3] << ")";
  return ::testing::AssertionSuccess();
}

Pixels grab(vesk_gpu_px *px, int32_t width, int32_t height,
            const vesk_clear_color &clear) {
  Pixels out(static_cast<size_t>(width) * height * 4, 0xAB);
  if (!vesk_gpu_px_grab(px, width, height, &clear, out.data()))
    out.clear();
  return out;
}

class GpuPx : public ::testing::Test {
protected:
  vesk_gpu_context gpu{};
  vesk_gpu_px *px = nullptr;
  void SetUp() override {
    ASSERT_TRUE(vesk_gpu_device_init_headless());
    ASSERT_TRUE(vesk_gpu_thread_attach(0, &gpu));
    px = vesk_gpu_px_create(&gpu);
    ASSERT_NE(px, nullptr);
  }
  void TearDown() override {
    vesk_gpu_px_destroy(px);
    vesk_gpu_thread_detach(&gpu);
  }
};

// Three by two pixels, straight alpha; the last one half transparent.
const uint8_t k_image_3x2[] = {
    255, 0,   0,   255, 0,  255, 0,  255, 0,   0,   255, 255, // top row
    10,  20,  30,  255, 250, 240, 230, 255, 200, 100, 50, 128, // bottom row
};

TEST_F(GpuPx, GrabAtImageSizeReadsTheImageTopRowFirst) {
  vesk_gpu_px_upload(px, k_image_3x2, 3, 2);
  struct Case {
    vesk_clear_color clear;
    Rgba translucent; // the half-transparent texel blended over clear
  };
  // Colour src*srcA + dst*(1-srcA); alpha src + dst*(1-srcA).
  const Case cases[] = {
      {k_opaque_blue, {100, 50, 152, 255}},
      {k_transparent, {100, 50, 25, 128}},
  };
  for (const Case &c : cases) {
    Pixels out = grab(px, 3, 2, c.clear);
    ASSERT_EQ(out.size(), 24u);
    for (size_t i = 0; i < 5; i++)
      EXPECT_TRUE(near(out, i, rgba_at(&k_image_3x2[i * 4])));
    EXPECT_TRUE(near(out, 5, c.translucent, 2));
  }
}

TEST_F(GpuPx, BeforeAnyUploadOnlyThePremultipliedClearShows) {
  struct Case {
    vesk_clear_color clear;
    Rgba want;
  };
  const Case cases[] = {
      {{1.0f, 0.0f, 0.0f, 0.5f}, {128, 0, 0, 128}},
      {{0.2f, 0.4f, 1.0f, 1.0f}, {51, 102, 255, 255}},
      {{1.0f, 1.0f, 1.0f, 0.0f}, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Pixels out = grab(px, 4, 3, c.clear);
    ASSERT_EQ(out.size(), 48u);
    for (size_t i = 0; i < 12; i++)
      EXPECT_TRUE(near(out, i, c.want, 1));
  }
}

// Each output pixel of a half-size grab falls between four texels: it is
// their average.
TEST_F(GpuPx, HalfSizeGrabIsLinearlyFiltered) {
  uint8_t image[4 * 4 * 4];
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      uint8_t *p = &image[(y * 4 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 80);
      p[1] = static_cast<uint8_t>(y * 80);
      p[2] = static_cast<uint8_t>((x + y) % 2 ? 200 : 0);
      p[3] = 255;
    }
  vesk_gpu_px_upload(px, image, 4, 4);
  Pixels out = grab(px, 2, 2, k_transparent);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_TRUE(near(out, 0, {40, 40, 100, 255}, 1));
  EXPECT_TRUE(near(out, 1, {200, 40, 100, 255}, 1));
  EXPECT_TRUE(near(out, 2, {40, 200, 100, 255}, 1));
  EXPECT_TRUE(near(out, 3, {200, 200, 100, 255}, 1));
}

TEST_F(GpuPx, GrabWritesExactlyWidthTimesHeightTimesFourBytes) {
  const uint8_t white[] = {255, 255, 255, 255};
  vesk_gpu_px_upload(px, white, 1, 1);
  uint8_t out[24 + 16];
  memset(out, 0xAB, sizeof out);
  ASSERT_TRUE(vesk_gpu_px_grab(px, 3, 2, &k_opaque_blue, out));
  for (size_t i = 0; i < 24; i++)
    EXPECT_EQ(out[i], 255) << "byte " << i;
  for (size_t i = 24; i < sizeof out; i++)
    EXPECT_EQ(out[i], 0xAB) << "byte " << i << " past the end";
}

TEST_F(GpuPx, BadArgumentsAnswerFalseAndTouchNothing) {
  uint8_t out[64];
  memset(out, 0xAB, sizeof out);
  struct Case {
    vesk_gpu_px *px;
    int32_t width, height;
    const vesk_clear_color *clear;
    uint8_t *out;
  };
  const Case cases[] = {
      {px, 0, 2, &k_opaque_blue, out},      {px, 2, 0, &k_opaque_blue, out},
      {px, -1, 2, &k_opaque_blue, out},     {px, 2, -3, &k_opaque_blue, out},
      {px, 2, 2, &k_opaque_blue, nullptr},  {px, 2, 2, nullptr, out},
      {nullptr, 2, 2, &k_opaque_blue, out},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(vesk_gpu_px_grab(c.px, c.width, c.height, c.clear, c.out));
    EXPECT_FALSE(vesk_gpu_px_render(c.px, c.width, c.height, c.clear));
  }
  for (uint8_t byte : out)
    ASSERT_EQ(byte, 0xAB);

  // Uploads that cannot be images change nothing; null objects are ignored.
  vesk_gpu_px_upload(px, nullptr, 2, 2);
  vesk_gpu_px_upload(px, out, 0, 2);
  vesk_gpu_px_upload(px, out, 2, -1);
  vesk_gpu_px_upload(nullptr, out, 2, 2);
  EXPECT_EQ(px->texture, 0u);
  vesk_gpu_px_resize(nullptr, 1, 1);
  vesk_gpu_px_destroy(nullptr);

  // No window surface: nothing to present on.
  EXPECT_FALSE(vesk_gpu_px_render(px, 2, 2, &k_opaque_blue));
}

TEST_F(GpuPx, SameSizeUploadReusesTheTextureAndANewSizeReplacesIt) {
  uint8_t image[4 * 3 * 4];
  auto fill = [&image](uint8_t grey) {
    for (size_t i = 0; i < sizeof image; i += 4) {
      memset(&image[i], grey, 3);
      image[i + 3] = 255;
    }
  };
  fill(0x40);
  vesk_gpu_px_upload(px, image, 4, 3);
  const GLuint first = px->texture;
  ASSERT_NE(first, 0u);

  fill(0xC0);
  vesk_gpu_px_upload(px, image, 4, 3);
  EXPECT_EQ(px->texture, first);
  EXPECT_TRUE(near(grab(px, 4, 3, k_transparent), 11, {0xC0, 0xC0, 0xC0, 255}));

  fill(0xFF);
  vesk_gpu_px_upload(px, image, 3, 4);
  ASSERT_NE(px->texture, 0u);
  EXPECT_EQ(px->tex_width, 3);
  EXPECT_EQ(px->tex_height, 4);
  GLint width = 0, height = 0;
  glBindTexture(GL_TEXTURE_2D, px->texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 4);
  EXPECT_TRUE(near(grab(px, 3, 4, k_transparent), 0, {255, 255, 255, 255}));
}

// Uploads may come from any thread, with or without a context of its own;
// the texture belongs to the render thread's context, so the next grab there
// shows the newest image, whichever thread sent it.
TEST_F(GpuPx, UploadsFromAnyThreadShowInTheNextGrab) {
  const uint8_t green_2x2[] = {0, 200, 0, 255, 0, 200, 0, 255,
                               0, 200, 0, 255, 0, 200, 0, 255};
  struct Image {
    const uint8_t *pixels;
    int32_t width, height;
  };
  const Image a = {k_image_3x2, 3, 2}, b = {green_2x2, 2, 2};
  enum From { here, bare_thread, render_thread };
  struct Step {
    Image image;
    From from;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"from a thread without a context", {{a, bare_thread}}},
      {"from another render thread", {{a, render_thread}}},
      {"here, then elsewhere", {{b, here}, {a, bare_thread}}},
      {"elsewhere, then here", {{b, bare_thread}, {a, here}}},
      {"elsewhere twice, new size last", {{b, render_thread}, {a, bare_thread}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step &step : c.steps) {
      if (step.from == here) {
        vesk_gpu_px_upload(px, step.image.pixels, step.image.width, step.image.height);
        continue;
      }
      std::thread([&] {
        vesk_gpu_context own{};
        if (step.from == render_thread) {
          ASSERT_TRUE(vesk_gpu_thread_attach(0, &own));
        }
        vesk_gpu_px_upload(px, step.image.pixels, step.image.width, step.image.height);
        if (step.from == render_thread)
          vesk_gpu_thread_detach(&own);
      }).join();
    }
    Pixels out = grab(px, 3, 2, k_opaque_blue);
    ASSERT_EQ(out.size(), 24u);
    for (size_t i = 0; i < 5; i++)
      EXPECT_TRUE(near(out, i, rgba_at(&k_image_3x2[i * 4])));
    EXPECT_EQ(px->tex_width, 3);
    EXPECT_EQ(px->tex_height, 2);
    vesk_gpu_px_upload(px, green_2x2, 2, 2);
  }
}

// Drawing needs the render thread's own context and surface: from anywhere
// else render and grab answer false and write nothing.
TEST_F(GpuPx, RenderAndGrabElsewhereAnswerFalse) {
  vesk_gpu_px_upload(px, k_image_3x2, 3, 2);
  uint8_t out[24];
  memset(out, 0xAB, sizeof out);
  for (bool with_context : {false, true}) {
    bool grabbed = true, rendered = true;
    std::thread([&] {
      vesk_gpu_context own{};
      if (with_context) {
        ASSERT_TRUE(vesk_gpu_thread_attach(0, &own));
      }
      grabbed = vesk_gpu_px_grab(px, 3, 2, &k_opaque_blue, out);
      rendered = vesk_gpu_px_render(px, 3, 2, &k_opaque_blue);
      if (with_context)
        vesk_gpu_thread_detach(&own);
    }).join();
    EXPECT_FALSE(grabbed);
    EXPECT_FALSE(rendered);
  }
  for (uint8_t byte : out)
    ASSERT_EQ(byte, 0xAB);
}

TEST_F(GpuPx, CreateRefusesRecordsItCannotDrawWith) {
  vesk_gpu_context wrong_kind = gpu;
  wrong_kind.kind = 4;
  vesk_gpu_context no_device = gpu;
  no_device.device = nullptr;
  vesk_gpu_context no_context = gpu;
  no_context.context = nullptr;
  vesk_gpu_context foreign_device = gpu;
  foreign_device.device = &foreign_device;
  const vesk_gpu_context *cases[] = {nullptr, &wrong_kind, &no_device,
                                     &no_context, &foreign_device};
  for (const vesk_gpu_context *c : cases)
    EXPECT_EQ(vesk_gpu_px_create(c), nullptr);

  // A context of the device that is not current here.
  vesk_gpu_context other{};
  ASSERT_TRUE(vesk_gpu_thread_attach(0, &other));
  EXPECT_EQ(vesk_gpu_px_create(&gpu), nullptr);
  vesk_gpu_thread_detach(&other);
  ASSERT_TRUE(eglMakeCurrent(gpu.device, EGL_NO_SURFACE, EGL_NO_SURFACE,
                             gpu.context));
}

// A pbuffer stands in for the window surface: render draws into the current
// drawable with the asked size at its top-left corner, and presents.
TEST_F(GpuPx, RenderDrawsAtTheTopLeftOfTheDrawable) {
  EGLSurface drawable = gl_test_drawable(gpu, 6, 5);
  ASSERT_NE(drawable, EGL_NO_SURFACE);
  vesk_gpu_context presenting = gpu;
  presenting.swap_chain = drawable;
  vesk_gpu_px *shown = vesk_gpu_px_create(&presenting);
  ASSERT_NE(shown, nullptr);

  auto read_drawable = [] {
    Pixels gl_rows(6 * 5 * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 6, 5, GL_RGBA, GL_UNSIGNED_BYTE, gl_rows.data());
    Pixels top_down(gl_rows.size());
    for (int row = 0; row < 5; row++)
      memcpy(&top_down[row * 24], &gl_rows[(4 - row) * 24], 24);
    return top_down;
  };

  ASSERT_TRUE(vesk_gpu_px_render(shown, 6, 5, &k_opaque_blue));
  Pixels before = read_drawable();
  for (size_t i = 0; i < 30; i++)
    EXPECT_TRUE(near(before, i, {0, 0, 255, 255}));

  vesk_gpu_px_upload(shown, k_image_3x2, 3, 2);
  ASSERT_TRUE(vesk_gpu_px_render(shown, 3, 2, &k_opaque_blue));
  EXPECT_EQ(shown->view.drawable_height, 5);
  Pixels after = read_drawable();
  const Rgba translucent_over_blue = {100, 50, 152, 255};
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 6; x++) {
      size_t i = static_cast<size_t>(y * 6 + x);
      if (x >= 3 || y >= 2)
        EXPECT_TRUE(near(after, i, {0, 0, 255, 255}));
      else if (x == 2 && y == 1)
        EXPECT_TRUE(near(after, i, translucent_over_blue, 2));
      else
        EXPECT_TRUE(near(after, i, rgba_at(&k_image_3x2[(y * 3 + x) * 4])));
    }

  // A resize makes the next render learn the drawable again.
  vesk_gpu_px_resize(shown, 3, 2);
  EXPECT_EQ(shown->view.drawable_height, 0);
  vesk_gpu_px_destroy(shown);
  ASSERT_TRUE(gl_test_drop_drawable(gpu, drawable));
}

// Two render threads, each with its own context and object, upload and grab
// at the same time; each must always read back exactly its own image.
TEST(GpuPxThreads, TwoRenderThreadsDrawAndGrabConcurrently) {
  ASSERT_TRUE(vesk_gpu_device_init_headless());
  constexpr int rounds = 40;
  std::latch start(2);
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  auto render_thread = [&](uint8_t tag) {
    vesk_gpu_context gpu{};
    vesk_gpu_px *px = nullptr;
    if (vesk_gpu_thread_attach(0, &gpu))
      px = vesk_gpu_px_create(&gpu);
    start.arrive_and_wait();
    if (!px) {
      failures++;
      vesk_gpu_thread_detach(&gpu);
      return;
    }
    uint8_t image[2 * 2 * 4];
    uint8_t out[2 * 2 * 4];
    for (int round = 0; round < rounds; round++) {
      for (size_t i = 0; i < sizeof image; i += 4) {
        image[i] = tag;
        image[i + 1] = static_cast<uint8_t>(round);
        image[i + 2] = static_cast<uint8_t>(i);
        image[i + 3] = 255;
      }
      vesk_gpu_px_upload(px, image, 2, 2);
      if (!vesk_gpu_px_grab(px, 2, 2, &k_transparent, out))
        failures++;
      else if (memcmp(image, out, sizeof out) != 0)
        mismatches++;
    }
    vesk_gpu_px_destroy(px);
    vesk_gpu_thread_detach(&gpu);
  };
  std::thread a(render_thread, 11);
  std::thread b(render_thread, 222);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
