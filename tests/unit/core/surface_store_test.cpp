// SPDX-License-Identifier: GPL-3.0-or-later
// Staged pixels and the core dispatch, against the host double and a
// blitter that records what it was asked to do.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vesk_dispatch.h"
#include "module/vesk_surface.h"
#include "../support/host_double.h"

namespace {

struct blitter_log {
  int creates = 0, resizes = 0, uploads = 0, renders = 0, grabs = 0, destroys = 0;
  std::vector<uint8_t> last_upload;
  std::vector<uint8_t> texture; // what the current blitter object shows
  int32_t upload_w = 0, upload_h = 0;
  vesk_clear_color last_clear = {};
};
blitter_log g_log;
int g_blitter_object;

const vesk_pixel_blitter k_logging_blitter = {
    [](const vesk_gpu_context *) -> void * {
      g_log.creates++;
      g_log.texture.clear();
      return &g_blitter_object;
    },
    [](void *, int32_t, int32_t) { g_log.resizes++; },
    [](void *, const uint8_t *rgba, int32_t w, int32_t h) {
      g_log.uploads++;
      g_log.last_upload.assign(rgba, rgba + static_cast<size_t>(w) * h * 4);
      g_log.texture = g_log.last_upload;
      g_log.upload_w = w;
      g_log.upload_h = h;
    },
    [](void *, int32_t, int32_t, const vesk_clear_color *c) {
      g_log.renders++;
      g_log.last_clear = *c;
      return true;
    },
    [](void *, int32_t w, int32_t h, const vesk_clear_color *c, uint8_t *out) {
      g_log.grabs++;
      g_log.last_clear = *c;
      std::memset(out, 7, static_cast<size_t>(w) * h * 4);
      return true;
    },
    [](void *) { g_log.destroys++; },
};

// A provider that cannot draw, so frames fall back to the staged pixels.
struct fallback_provider {
  int renders = 0;
};
fallback_provider g_fallback;
int g_state_token;

const vesk_provider_vtable k_fallback_vtable = {
    VESK_ABI_VERSION,
    "fallback",
    [](vesk_surface *, const vesk_host_api *, const vesk_gpu_context *,
       const char *) -> void * { return &g_state_token; },
    nullptr,
    [](void *, int32_t, int32_t, bool) {
      g_fallback.renders++;
      return false;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

class SurfaceStore : public ::testing::Test {
protected:
  void SetUp() override {
    host_double_reset();
    g_log = blitter_log();
    g_fallback = fallback_provider();
    vesk_core_set_pixel_blitter(&k_logging_blitter);
    surface = vesk_surface_alloc(&k_fallback_vtable);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(vesk_host_create(surface), nullptr);
  }
  void TearDown() override {
    vesk_surface_teardown(surface);
    vesk_surface_release(surface);
    vesk_core_set_pixel_blitter(nullptr);
  }
  bool upload(const std::vector<uint8_t> &src, int32_t w, int32_t h,
              int32_t stride, int32_t format) {
    return vesk_get_host_api()->upload_pixels(surface, src.data(), w, h, stride, format);
  }
  vesk_surface *surface = nullptr;
};

TEST_F(SurfaceStore, StagedFrameUploadsOnceAndRendersOverBackground) {
  surface->config.bg_r = 0.25f;
  ASSERT_TRUE(upload({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 0, 1));
  EXPECT_EQ(g_host_double.redraws, 1);
  EXPECT_TRUE(vesk_core_render_surface(surface, 10, 10));
  EXPECT_TRUE(vesk_core_render_surface(surface, 10, 10));
  EXPECT_EQ(g_fallback.renders, 2);
  EXPECT_EQ(g_log.creates, 1);
  EXPECT_EQ(g_log.uploads, 1);
  EXPECT_EQ(g_log.renders, 2);
  EXPECT_EQ(g_log.last_upload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FLOAT_EQ(g_log.last_clear.r, 0.25f);
  EXPECT_FLOAT_EQ(g_log.last_clear.a, 1.0f);
}

// After the blitter is remade (a provider swap) the newest frame is
// uploaded again, not an older buffer that sits in the front slot.
TEST_F(SurfaceStore, RemadeBlitterGetsTheNewestFrameAgain) {
  ASSERT_TRUE(upload({1, 1, 1, 1}, 1, 1, 0, 1));
  ASSERT_TRUE(vesk_core_render_surface(surface, 4, 4));
  ASSERT_TRUE(upload({2, 2, 2, 2}, 1, 1, 0, 1));
  ASSERT_TRUE(upload({3, 3, 3, 3}, 1, 1, 0, 1));
  ASSERT_TRUE(vesk_core_render_surface(surface, 4, 4));
  EXPECT_EQ(g_log.last_upload, (std::vector<uint8_t>{3, 3, 3, 3}));
  vesk_core_destroy_blitter(surface);
  ASSERT_TRUE(vesk_core_render_surface(surface, 4, 4));
  EXPECT_EQ(g_log.destroys, 1);
  EXPECT_EQ(g_log.creates, 2);
  EXPECT_EQ(g_log.uploads, 3);
  EXPECT_EQ(g_log.last_upload, (std::vector<uint8_t>{3, 3, 3, 3}));
}

// Every order of uploads, renders, grabs and provider swaps: whenever a
// frame was staged, the next render or grab shows the newest one, also
// when a swap remade the blitter after the frame had been drawn already.
TEST_F(SurfaceStore, NewestFrameSurvivesSwapsInEveryOrder) {
  enum op { UPLOAD, RENDER, GRAB, SWAP };
  const char k_names[] = "URGS";
  const int k_length = 5;
  int orders = 1;
  for (int i = 0; i < k_length; i++)
    orders *= 4;
  for (int order = 0; order < orders; order++) {
    TearDown();
    SetUp();
    std::string seen;
    uint8_t newest = 0;
    for (int i = 0, code = order; i < k_length; i++, code /= 4) {
      op o = static_cast<op>(code % 4);
      seen += k_names[o];
      SCOPED_TRACE(seen);
      if (o == UPLOAD) {
        newest++;
        ASSERT_TRUE(upload(std::vector<uint8_t>(4, newest), 1, 1, 0, 1));
      } else if (o == SWAP) {
        char *options = nullptr;
        ASSERT_TRUE(vesk_core_swap_provider(surface, &k_fallback_vtable, &options));
      } else {
        std::vector<uint8_t> out(4 * 4 * 4);
        bool drawn = o == RENDER ? vesk_core_render_surface(surface, 4, 4)
                                 : vesk_core_grab_rgba(surface, 4, 4, out.data());
        ASSERT_EQ(drawn, newest != 0);
        if (newest != 0) {
          EXPECT_EQ(g_log.texture, std::vector<uint8_t>(4, newest));
        }
      }
    }
  }
}

TEST_F(SurfaceStore, TransparentSurfaceClearsWithAlphaZero) {
  surface->config.transparent = 1;
  surface->config.bg_a = 1.0f;
  ASSERT_TRUE(upload({9, 9, 9, 9}, 1, 1, 0, 1));
  std::vector<uint8_t> out(4 * 4 * 4);
  ASSERT_TRUE(vesk_core_grab_rgba(surface, 4, 4, out.data()));
  EXPECT_EQ(g_log.last_clear.a, 0.0f);
  EXPECT_EQ(out[0], 7);
}

TEST_F(SurfaceStore, NonPositiveSizesCallNothing) {
  ASSERT_TRUE(upload({9, 9, 9, 9}, 1, 1, 0, 1));
  uint8_t out[4];
  EXPECT_FALSE(vesk_core_render_surface(surface, 0, 10));
  EXPECT_FALSE(vesk_core_render_surface(surface, 10, -1));
  EXPECT_FALSE(vesk_core_grab_rgba(surface, 0, 1, out));
  EXPECT_FALSE(vesk_core_grab_rgba(surface, 1, 1, nullptr));
  vesk_core_resize_surface(surface, 0, 5, 1.0);
  EXPECT_EQ(g_fallback.renders, 0);
  EXPECT_EQ(g_log.creates + g_log.uploads + g_log.renders + g_log.resizes, 0);
}

TEST_F(SurfaceStore, NothingStagedMeansNothingDrawn) {
  EXPECT_FALSE(vesk_core_render_surface(surface, 4, 4));
  EXPECT_EQ(g_log.renders, 0);
}

struct upload_case {
  const char *what;
  std::vector<uint8_t> src;
  int32_t width, height, stride, format;
  std::vector<uint8_t> staged; // empty: refused
};

void PrintTo(const upload_case &c, std::ostream *os) { *os << c.what; }

class StagedUpload : public SurfaceStore,
                     public ::testing::WithParamInterface<upload_case> {};

TEST_P(StagedUpload, ConvertsOrRefuses) {
  const upload_case &c = GetParam();
  ASSERT_TRUE(upload({42, 42, 42, 42}, 1, 1, 0, 1));
  bool ok = upload(c.src, c.width, c.height, c.stride, c.format);
  ASSERT_EQ(ok, !c.staged.empty());
  ASSERT_TRUE(vesk_core_render_surface(surface, 4, 4));
  // A refusal leaves the previous frame in place.
  const std::vector<uint8_t> previous = {42, 42, 42, 42};
  EXPECT_EQ(g_log.last_upload, c.staged.empty() ? previous : c.staged);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StagedUpload,
    ::testing::Values(
        upload_case{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        upload_case{"bgra", {10, 20, 30, 40, 50, 60, 70, 80}, 2, 1, 0, 2,
                    {30, 20, 10, 40, 70, 60, 50, 80}},
        upload_case{"rgb with stride 7", {1, 2, 3, 4, 5, 6, 99, 7, 8, 9, 10, 11, 12, 99}, 2, 2, 7, 3,
                    {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
        upload_case{"grey", {0, 128}, 2, 1, 0, 4, {0, 0, 0, 255, 128, 128, 128, 255}},
        upload_case{"unknown code reads grey bytes, rows of 4 a pixel", {5, 6, 0, 0, 0, 0, 0, 0}, 2, 1, 0, 7,
                    {5, 5, 5, 255, 6, 6, 6, 255}},
        upload_case{"stride 0 is packed", std::vector<uint8_t>(16, 1), 4, 1, 0, 1,
                    std::vector<uint8_t>(16, 1)},
        upload_case{"stride too small", std::vector<uint8_t>(16, 1), 4, 1, 10, 1, {}},
        upload_case{"too wide", std::vector<uint8_t>(8193 * 4, 1), 8193, 1, 0, 1, {}},
        upload_case{"zero height", std::vector<uint8_t>(4, 1), 1, 0, 0, 1, {}}));

TEST_F(SurfaceStore, NullSourceAndNullSurfaceAreRefused) {
  const vesk_host_api *api = vesk_get_host_api();
  uint8_t px[4] = {};
  EXPECT_FALSE(api->upload_pixels(surface, nullptr, 1, 1, 0, 1));
  EXPECT_FALSE(api->upload_pixels(nullptr, px, 1, 1, 0, 1));
}

TEST_F(SurfaceStore, SurfaceStateReportsConfigAndSize) {
  const vesk_host_api *api = vesk_get_host_api();
  surface->config.bg_g = 0.5f;
  surface->config.transparent = 1;
  surface->width = 30;
  surface->height = 20;
  surface->scale = 0; // a stored scale that is not positive reads as 1
  vesk_surface_state st;
  api->get_surface_state(surface, &st);
  EXPECT_FLOAT_EQ(st.bg_g, 0.5f);
  EXPECT_EQ(st.width, 30);
  EXPECT_EQ(st.height, 20);
  EXPECT_EQ(st.scale, 1.0);
  EXPECT_EQ(st.transparent, 1);
  api->get_surface_state(nullptr, &st);
  EXPECT_EQ(st.width, 0);
  EXPECT_EQ(st.scale, 1.0);
  api->get_surface_state(surface, nullptr);
}

TEST_F(SurfaceStore, TeardownOnceThenHostEntriesIgnoreTheSurface) {
  const vesk_host_api *api = vesk_get_host_api();
  vesk_surface_teardown(surface);
  vesk_surface_teardown(surface);
  EXPECT_EQ(g_host_double.destroys, 1);
  EXPECT_EQ(surface->host, nullptr);
  int redraws = g_host_double.redraws;
  api->request_redraw(surface);
  EXPECT_EQ(g_host_double.redraws, redraws);
  EXPECT_FALSE(api->run_on_gpu(surface, [](void *) { return true; }, nullptr));
  vesk_raw_handle raw;
  EXPECT_FALSE(api->get_raw_handle(surface, &raw));
}

} // namespace
