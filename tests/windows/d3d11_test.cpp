// SPDX-License-Identifier: GPL-3.0-or-later
// The Direct3D 11 backend: the device, the shared helpers, the pixel
// pipeline and the 2D pipeline, checked by reading frames back; shapes
// against the CPU model the GL tests use.
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../unit/gpu/gpu_2d_cases.h"
#include "host/vesk_host.h"
#include "win_support.h"
#include "wtest.h"

namespace {

vesk_gpu_context offscreen_context() {
  vesk_gpu_context ctx = {};
  vesk_gpu_thread_attach(0, &ctx);
  return ctx;
}

bool near_px(const uint8_t *p, int r, int g, int b, int a, int tolerance = 2) {
  int want[4] = {r, g, b, a};
  for (int i = 0; i < 4; i++)
    if (std::abs(p[i] - want[i]) > tolerance)
      return false;
  return true;
}

} // namespace

TEST(D3D11Device, HardwareOrWarpDeviceWithMultithreadProtection) {
  ASSERT_TRUE(gpu().device);
  EXPECT_TRUE(d3d_device()->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0);
  ID3D10Multithread *mt = nullptr;
  ASSERT_TRUE(SUCCEEDED(d3d_device()->QueryInterface(__uuidof(ID3D10Multithread),
                                                     reinterpret_cast<void **>(&mt))));
  EXPECT_TRUE(mt->GetMultithreadProtected());
  mt->Release();
  vesk_host_caps caps = {};
  vesk_host_get_caps(&caps);
  EXPECT_EQ(caps.code, 4);
  EXPECT_EQ(std::strcmp(caps.platform, "windows-nt"), 0);
  EXPECT_EQ(std::strcmp(caps.display, "w32"), 0);
  EXPECT_EQ(std::strcmp(caps.gpu_api, "d3d11"), 0);
  EXPECT_EQ(caps.transparent != 0, d3d_composition_available());
  EXPECT_EQ(caps.region_mask, 1);
  EXPECT_EQ(caps.gestures, 0);
  EXPECT_EQ(caps.capture_keys, 1);
  vesk_host_get_caps(nullptr);
}

TEST(D3D11Shared, RowBuffersGrowGeometricallyAndNeverShrink) {
  struct row {
    uint64_t capacity, needed, grown;
  };
  const row rows[] = {{0, 1, 256}, {0, 300, 512}, {256, 300, 512}, {256, 1000, 1024}};
  for (const row &r : rows)
    EXPECT_EQ(d3d_row_capacity(r.capacity, r.needed), r.grown);
  ASSERT_TRUE(gpu().device);
  ID3D11Buffer *buffer = nullptr;
  ID3D11ShaderResourceView *view = nullptr;
  uint64_t capacity = 0;
  ASSERT_TRUE(d3d_ensure_rows(d3d_device(), &buffer, &view, &capacity, 300));
  EXPECT_EQ(capacity, 512u);
  ID3D11Buffer *before = buffer;
  EXPECT_TRUE(d3d_ensure_rows(d3d_device(), &buffer, &view, &capacity, 200));
  EXPECT_TRUE(buffer == before);
  D3D11_BUFFER_DESC d;
  buffer->GetDesc(&d);
  EXPECT_EQ(d.ByteWidth, 512u * 16);
  d3d_release(&view);
  d3d_release(&buffer);
}

TEST(D3D11Shared, ConstantBuffersRoundUpToSixteenBytes) {
  ASSERT_TRUE(gpu().device);
  ID3D11Buffer *cb = d3d_make_cbuffer(d3d_device(), 20);
  ASSERT_TRUE(cb != nullptr);
  D3D11_BUFFER_DESC d;
  cb->GetDesc(&d);
  EXPECT_EQ(d.ByteWidth, 32u);
  EXPECT_EQ(d.Usage, D3D11_USAGE_DYNAMIC);
  cb->Release();
}

TEST(D3D11Pixels, GrabShowsTheUploadedImageOverThePremultipliedClear) {
  ASSERT_TRUE(gpu().shared);
  vesk_gpu_context ctx = offscreen_context();
  vesk_gpu_px *px = vesk_gpu_px_create(&ctx);
  ASSERT_TRUE(px != nullptr);
  // Nothing uploaded: the clear colour, premultiplied.
  const vesk_clear_color half_red = {1, 0, 0, 0.5F};
  uint8_t out[32];
  std::memset(out, 0xAB, sizeof(out));
  ASSERT_TRUE(vesk_gpu_px_grab(px, 3, 2, &half_red, out));
  for (int i = 0; i < 6; i++)
    EXPECT_TRUE(near_px(out + 4 * i, 128, 0, 0, 128));
  // Exactly 3 x 2 x 4 bytes were written.
  for (int i = 24; i < 32; i++)
    EXPECT_EQ(out[i], 0xAB);

  const uint8_t image[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  vesk_gpu_px_upload(px, image, 2, 2);
  const vesk_clear_color black = {0, 0, 0, 1};
  uint8_t got[16];
  ASSERT_TRUE(vesk_gpu_px_grab(px, 2, 2, &black, got));
  EXPECT_TRUE(near_px(got, 255, 0, 0, 255));
  EXPECT_TRUE(near_px(got + 4, 0, 255, 0, 255));
  EXPECT_TRUE(near_px(got + 8, 0, 0, 255, 255));
  // Half-transparent white over opaque black.
  EXPECT_TRUE(near_px(got + 12, 128, 128, 128, 255));

  // Refusals touch nothing.
  EXPECT_TRUE(!vesk_gpu_px_grab(px, 0, 2, &black, got));
  EXPECT_TRUE(!vesk_gpu_px_grab(px, 2, 2, &black, nullptr));
  EXPECT_TRUE(!vesk_gpu_px_render(px, 2, 2, &black)); // no swap chain
  vesk_gpu_px_destroy(px);
  vesk_gpu_thread_detach(&ctx);
}

TEST(D3D11Pixels, WindowSwapChainPresentsAndFollowsTheSize) {
  ASSERT_TRUE(gpu().shared);
  HWND frame = make_frame(200, 150);
  HWND child = CreateWindowExW(0, k_frame_class, L"", WS_CHILD | WS_VISIBLE, 0, 0, 64, 48,
                               frame, nullptr, GetModuleHandleW(nullptr), nullptr);
  vesk_gpu_context ctx = {};
  const vesk_gpu_window window = {child, 0, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(vesk_gpu_thread_attach(&window, &ctx));
  EXPECT_EQ(ctx.kind, VESK_GPU_D3D11);
  EXPECT_TRUE(ctx.device == d3d_device() && ctx.context == d3d_context());
  EXPECT_TRUE(ctx.swap_chain != nullptr);
  EXPECT_EQ(ctx.composited != 0, d3d_composition_available());
  auto *chain = static_cast<IDXGISwapChain1 *>(ctx.swap_chain);

  vesk_gpu_shared *sh = d3d_get_shared(d3d_device(), d3d_context());
  ID3D11RenderTargetView *view = nullptr;
  int32_t vw = 0, vh = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(sh->gpu_lock);
    ASSERT_TRUE(d3d_ensure_sc_rtv(sh, chain, &view, &vw, &vh, 64, 48));
    ID3D11RenderTargetView *first = view;
    // The same size keeps the view: no second resize.
    ASSERT_TRUE(d3d_ensure_sc_rtv(sh, chain, &view, &vw, &vh, 64, 48));
    EXPECT_TRUE(view == first);
    ASSERT_TRUE(d3d_ensure_sc_rtv(sh, chain, &view, &vw, &vh, 32, 16));
    EXPECT_EQ(vw, 32);
    EXPECT_EQ(vh, 16);
    d3d_release(&view);
  }
  DXGI_SWAP_CHAIN_DESC1 d;
  chain->GetDesc1(&d);
  EXPECT_EQ(d.Width, 32u);
  EXPECT_EQ(d.Height, 16u);

  vesk_gpu_px *px = vesk_gpu_px_create(&ctx);
  ASSERT_TRUE(px != nullptr);
  const vesk_clear_color blue = {0, 0, 1, 1};
  EXPECT_TRUE(vesk_gpu_px_render(px, 64, 48, &blue));
  vesk_gpu_px_resize(px, 0, 0);
  EXPECT_TRUE(vesk_gpu_px_render(px, 64, 48, &blue));
  chain->GetDesc1(&d);
  EXPECT_EQ(d.Width, 64u);
  vesk_gpu_px_destroy(px);
  vesk_gpu_thread_detach(&ctx);
  EXPECT_TRUE(ctx.swap_chain == nullptr && ctx.kind == 0);
  DestroyWindow(frame);
}

TEST(D3D112D, FramesOpenOnceAndReadBackTheClear) {
  ASSERT_TRUE(gpu().shared);
  vesk_gpu_context ctx = offscreen_context();
  vesk_gpu_2d *g = vesk_gpu_2d_create(&ctx, k_font8x8);
  ASSERT_TRUE(g != nullptr);
  const vesk_clear_color green = {0, 1, 0, 1};
  std::vector<uint8_t> out(8 * 4 * 4, 0);
  EXPECT_TRUE(!vesk_gpu_2d_end_frame(g, out.data(), 8, 4));
  EXPECT_TRUE(!vesk_gpu_2d_begin_frame(g, 0, 4, &green, true));
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 8, 4, &green, true));
  EXPECT_TRUE(!vesk_gpu_2d_begin_frame(g, 8, 4, &green, true));
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 8, 4));
  for (int i = 0; i < 32; i++)
    EXPECT_TRUE(near_px(out.data() + 4 * i, 0, 255, 0, 255));
  // A normal frame needs a swap chain, which an off-screen context lacks.
  EXPECT_TRUE(!vesk_gpu_2d_begin_frame(g, 8, 4, &green, false));
  vesk_gpu_2d_destroy(g);
  vesk_gpu_thread_detach(&ctx);
}

TEST(D3D112D, ImageSlotsRunOutAtOneHundredTwentyEight) {
  ASSERT_TRUE(gpu().shared);
  vesk_gpu_context ctx = offscreen_context();
  vesk_gpu_2d *g = vesk_gpu_2d_create(&ctx, k_font8x8);
  ASSERT_TRUE(g != nullptr);
  const uint8_t texel[4] = {1, 2, 3, 4};
  for (int32_t i = 1; i <= k_gpu_2d_image_slots; i++)
    EXPECT_EQ(vesk_gpu_2d_img_create(g, 1, 1, texel), i);
  EXPECT_EQ(vesk_gpu_2d_img_create(g, 1, 1, texel), 0);
  vesk_gpu_2d_img_destroy(g, 5);
  vesk_gpu_2d_img_destroy(g, 0);
  vesk_gpu_2d_img_destroy(g, 129);
  EXPECT_EQ(vesk_gpu_2d_img_create(g, 1, 1, texel), 5);
  EXPECT_EQ(vesk_gpu_2d_img_create(g, 0, 1, texel), 0);
  EXPECT_EQ(vesk_gpu_2d_img_create(g, 1, 1, nullptr), 0);
  vesk_gpu_2d_destroy(g);
  vesk_gpu_thread_detach(&ctx);
}

TEST(D3D112D, ImagesDrawStretchedWithOpacityClipAndRoundedCorners) {
  ASSERT_TRUE(gpu().shared);
  vesk_gpu_context ctx = offscreen_context();
  vesk_gpu_2d *g = vesk_gpu_2d_create(&ctx, k_font8x8);
  ASSERT_TRUE(g != nullptr);
  const uint8_t red[4] = {255, 0, 0, 255};
  int32_t h = vesk_gpu_2d_img_create(g, 1, 1, red);
  ASSERT_TRUE(h != 0);
  const vesk_clear_color black = {0, 0, 0, 1};
  const int W = 20, H = 20;
  std::vector<uint8_t> out(W * H * 4);
  const float rect[4] = {2, 2, 16, 16};
  const float no_clip[4] = {0, 0, 0, 0};
  const float clip[4] = {0, 0, 10, 20};
  auto at = [&](int x, int y) { return out.data() + 4 * (y * W + x); };

  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, W, H, &black, true));
  vesk_gpu_2d_draw_image(g, h, W, H, 1.0F, rect, 0, 1.0F, no_clip);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), W, H));
  EXPECT_TRUE(near_px(at(10, 10), 255, 0, 0, 255));
  EXPECT_TRUE(near_px(at(1, 1), 0, 0, 0, 255));
  EXPECT_TRUE(near_px(at(18, 18), 0, 0, 0, 255));

  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, W, H, &black, true));
  vesk_gpu_2d_draw_image(g, h, W, H, 1.0F, rect, 0, 0.5F, clip);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), W, H));
  EXPECT_TRUE(near_px(at(5, 10), 128, 0, 0, 255));
  EXPECT_TRUE(near_px(at(15, 10), 0, 0, 0, 255)); // clipped away

  // A radius of 8 on a 16 x 16 image is a circle: its corners stay clear.
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, W, H, &black, true));
  vesk_gpu_2d_draw_image(g, h, W, H, 1.0F, rect, 100.0F, 1.0F, no_clip);
  vesk_gpu_2d_draw_image(g, 77, W, H, 1.0F, rect, 0, 1.0F, no_clip); // no such image
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), W, H));
  EXPECT_TRUE(near_px(at(10, 10), 255, 0, 0, 255));
  EXPECT_TRUE(near_px(at(3, 3), 0, 0, 0, 255));
  vesk_gpu_2d_destroy(g);
  vesk_gpu_thread_detach(&ctx);
}

// A range that runs past the rows draws the rows it covers, as on GL; one
// that starts past them draws nothing.
TEST(D3D112D, ShapeRangesPastTheRowsAreTrimmed) {
  ASSERT_TRUE(gpu().shared);
  vesk_gpu_context ctx = offscreen_context();
  vesk_gpu_2d *g = vesk_gpu_2d_create(&ctx, k_font8x8);
  ASSERT_TRUE(g != nullptr);
  const std::vector<float> rows = cases2d::rows({{1, {1, 1, 6, 6}, {1, 0, 0, 1}},
                                                 {1, {9, 1, 6, 6}, {0, 1, 0, 1}},
                                                 {1, {1, 9, 14, 6}, {0, 0, 1, 1}}});
  vesk_gpu_2d_upload_shapes(g, rows.data(), 3);
  const vesk_clear_color clear = {1, 1, 1, 1};
  const int W = 16, H = 16;
  struct range {
    int32_t first, count, drawn_first, drawn_count;
  };
  const range cases[] = {{0, 3, 0, 3}, {1, 5, 1, 2}, {2, 1000, 2, 1}, {3, 1, 0, 0}};
  for (const range &c : cases) {
    std::vector<uint8_t> got(W * H * 4);
    ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, W, H, &clear, true));
    vesk_gpu_2d_draw_shapes(g, W, H, 1.0F, c.first, c.count);
    ASSERT_TRUE(vesk_gpu_2d_end_frame(g, got.data(), W, H));
    std::vector<float> drawn(rows.begin() + c.drawn_first * 36,
                             rows.begin() + (c.drawn_first + c.drawn_count) * 36);
    std::string m = cases2d::mismatch(
        got, ref2d::render(drawn, cases2d::k_identity, W, H, 1.0, {1, 1, 1, 1}), W,
        cases2d::k_tolerance);
    if (!m.empty())
      std::printf("range %d+%d differs from the model: %s\n", c.first, c.count, m.c_str());
    EXPECT_TRUE(m.empty());
  }
  vesk_gpu_2d_destroy(g);
  vesk_gpu_thread_detach(&ctx);
}

// A frame left open holds the GPU lock; destroying the object gives it back,
// so other threads can draw again.
TEST(D3D112D, DestroyingMidFrameReleasesTheGpuLock) {
  ASSERT_TRUE(gpu().shared);
  vesk_gpu_shared *sh = d3d_get_shared(d3d_device(), d3d_context());
  vesk_gpu_context ctx = offscreen_context();
  vesk_gpu_2d *g = vesk_gpu_2d_create(&ctx, k_font8x8);
  ASSERT_TRUE(g != nullptr);
  const vesk_clear_color clear = {0, 0, 0, 1};
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 8, 8, &clear, true));
  vesk_gpu_2d_destroy(g);
  vesk_gpu_thread_detach(&ctx);
  bool free_elsewhere = false;
  std::thread other([&] {
    free_elsewhere = sh->gpu_lock.try_lock();
    if (free_elsewhere)
      sh->gpu_lock.unlock();
  });
  other.join();
  EXPECT_TRUE(free_elsewhere);
  // Left held, it would stall every later test's render thread.
  if (!free_elsewhere)
    sh->gpu_lock.unlock();
}
