// SPDX-License-Identifier: GPL-3.0-or-later
// Opaque frames of a "pixels" surface's own size go to its window as
// images, through shared memory where the server takes it and through
// plain puts where it does not (as on a display of another machine): what
// the window shows is read back from the server and compared pixel by
// pixel, over several frames and a change of size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/vesk_host.h"
#include "host/vesk_host_x11.h"
#include "providers/vesk_providers.h"
#include "x11_test_support.h"

namespace {

// An opaque RGBA frame whose every pixel differs from its neighbours and
// from the same pixel of another `seed`.
std::vector<uint8_t> frame_rgba(int32_t w, int32_t h, int seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 3 + seed * 50);
      p[1] = static_cast<uint8_t>(y * 5 + seed * 20);
      p[2] = static_cast<uint8_t>(x + y + seed * 90);
      p[3] = 255;
    }
  return px;
}

// Whether the window shows `rgba` (w x h) from its corner.
bool window_shows(uint32_t win, const std::vector<uint8_t> &rgba, int32_t w, int32_t h) {
  xcb_get_image_reply_t *img = xcb_get_image_reply(
      xd().c,
      xcb_get_image(xd().c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, 0, 0, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h), ~0u),
      nullptr);
  bool same = img != nullptr &&
              xcb_get_image_data_length(img) == static_cast<int>(rgba.size());
  const uint8_t *bgrx = same ? xcb_get_image_data(img) : nullptr;
  for (size_t i = 0; same && i < rgba.size(); i += 4)
    same = bgrx[i] == rgba[i + 2] && bgrx[i + 1] == rgba[i + 1] && bgrx[i + 2] == rgba[i];
  std::free(img);
  return same;
}

bool present(vesk_surface *s, const std::vector<uint8_t> &rgba, int32_t w, int32_t h) {
  vesk_val args[4] = {};
  args[0].type = VESK_VAL_BYTES;
  args[0].u.ptr = const_cast<uint8_t *>(rgba.data());
  args[0].length = static_cast<int64_t>(rgba.size());
  args[1].type = args[2].type = args[3].type = VESK_VAL_INTEGER;
  args[1].u.integer = w;
  args[2].u.integer = h;
  args[3].u.integer = 1; // RGBA
  vesk_val result = {};
  char error[VESK_CALL_ERROR_SIZE] = "";
  return s->provider->call(s->provider_state, "present", args, 4, &result, error,
                           sizeof error);
}

struct segment_seen {
  vesk_x11_host *host;
  bool shared;
};

bool look_at_segment(void *user) {
  auto *seen = static_cast<segment_seen *>(user);
  seen->shared = seen->host->put_shm != nullptr;
  return true;
}

TEST(X11Put, OpaqueFramesReachTheWindowWithAndWithoutSharedMemory) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  vesk_register_builtin_providers(vesk_get_host_api());
  for (bool shared : {true, false}) {
    vesk_x11_gpu_share_memory(shared);
    uint32_t frame = make_frame();
    vesk_surface *s = vesk_surface_alloc(&vesk_provider_pixels_vtable);
    ASSERT_NE(s, nullptr);
    vesk_host *host = vesk_host_create(s);
    ASSERT_NE(host, nullptr);
    s->host = host;
    struct step {
      int32_t w, h;
    } steps[] = {{64, 48}, {64, 48}, {64, 48}, {96, 40}, {96, 40}};
    int seed = 0;
    for (const step &z : steps) {
      SCOPED_TRACE(std::string(shared ? "shared" : "plain") + " " + std::to_string(z.w) +
                   "x" + std::to_string(z.h) + " frame " + std::to_string(seed));
      vesk_surface_config c = placed(10, 10, z.w, z.h);
      ASSERT_TRUE(vesk_host_configure(host, frame, nullptr, 640, 480, &c));
      segment_seen seen = {static_cast<vesk_x11_host *>(host), !shared};
      ASSERT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, look_at_segment, &seen); }));
      ASSERT_NE(s->provider_state, nullptr);
      std::vector<uint8_t> rgba = frame_rgba(z.w, z.h, seed++);
      ASSERT_TRUE(present(s, rgba, z.w, z.h));
      vesk_raw_handle raw = {};
      ASSERT_TRUE(vesk_host_get_raw_handle(host, &raw));
      auto win = static_cast<uint32_t>(raw.window);
      EXPECT_TRUE(eventually([&] { return window_shows(win, rgba, z.w, z.h); }));
      ASSERT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, look_at_segment, &seen); }));
      EXPECT_EQ(seen.shared, shared);
    }
    vesk_surface_teardown(s);
    vesk_surface_release(s);
    xcb_destroy_window(xd().c, frame);
    x_sync();
  }
  vesk_x11_gpu_share_memory(true);
}

} // namespace
