// SPDX-License-Identifier: GPL-3.0-or-later
// Uploads that arrive while the provider renders: one made by the render
// itself needs no redraw, one from a provider thread at the same moment
// must still ask for the next frame, or it stays unseen until something
// else redraws.

#include <gtest/gtest.h>

#include <thread>

#include "core/vesk_dispatch.h"
#include "module/vesk_surface.h"
#include "../support/host_double.h"

namespace {

const uint8_t k_pixel[4] = {1, 2, 3, 4};

void *keep_surface(vesk_surface *surface, const vesk_host_api *, const vesk_gpu_context *,
                   const char *) {
  return surface;
}

// Uploads from the render thread, then from another thread while still
// inside the render.
bool render_uploading(void *state, int32_t, int32_t, bool) {
  auto *surface = static_cast<vesk_surface *>(state);
  const vesk_host_api *api = vesk_get_host_api();
  api->upload_pixels(surface, k_pixel, 1, 1, 0, 1);
  EXPECT_EQ(g_host_double.redraws, 0);
  std::thread other([&] { api->upload_pixels(surface, k_pixel, 1, 1, 0, 1); });
  other.join();
  EXPECT_EQ(g_host_double.redraws, 1);
  return true;
}

const vesk_provider_vtable k_uploading = {
    VESK_ABI_VERSION, "uploading", keep_surface, nullptr, render_uploading, nullptr,
    nullptr,          nullptr,     nullptr,      nullptr};

TEST(UploadDuringRender, OnlyTheRenderThreadItselfSkipsTheRedraw) {
  host_double_reset();
  vesk_surface *surface = vesk_surface_alloc(&k_uploading);
  ASSERT_NE(vesk_host_create(surface), nullptr);
  EXPECT_TRUE(vesk_core_render_surface(surface, 4, 4));
  EXPECT_EQ(surface->staged_seq, 2u);
  EXPECT_EQ(g_host_double.redraws, 1);
  vesk_surface_teardown(surface);
  vesk_surface_release(surface);
}

} // namespace
