// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 host end to end: a surface window over a frame window made
// here, its render thread with a window swap chain, placement, regions,
// scaling and hiding, requests served on the render thread, container
// mode, and failed creation.
#include <atomic>
#include <vector>

#include "core/vesk_dispatch.h"
#include "host/vesk_host_win32.h"
#include "win_support.h"
#include "wtest.h"

namespace {

struct probe_state {
  DWORD create_thread;
  vesk_gpu_context gpu;
};
std::atomic<int> g_destroys{0};
DWORD g_destroy_thread = 0;
bool g_fail_create = false;

void *probe_create(vesk_surface *, const vesk_host_api *, const vesk_gpu_context *gpu,
                   const char *) {
  if (g_fail_create)
    return nullptr;
  auto *p = static_cast<probe_state *>(std::calloc(1, sizeof(probe_state)));
  p->create_thread = GetCurrentThreadId();
  p->gpu = *gpu;
  return p;
}
// Draws nothing itself: frames come from the staged pixels.
bool probe_render(void *, int32_t, int32_t, bool) { return false; }
void probe_destroy(void *state) {
  g_destroy_thread = GetCurrentThreadId();
  g_destroys++;
  std::free(state);
}

const vesk_provider_vtable k_gpu_probe = {
    VESK_ABI_VERSION, "probe", probe_create, nullptr, probe_render, nullptr, nullptr,
    probe_destroy, nullptr, nullptr};
const vesk_provider_vtable k_container_probe = {
    VESK_ABI_VERSION, "container", probe_create, nullptr, nullptr, nullptr, nullptr,
    probe_destroy, nullptr, nullptr};

vesk_surface_config at(double x, double y, double w, double h) {
  vesk_surface_config c = {};
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  c.visible = 1;
  c.input_enabled = 1;
  c.bg_a = 1;
  return c;
}

RECT rect_in(HWND frame, HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(HWND_DESKTOP, frame, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

bool in_region(HWND window, int x, int y) {
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  bool inside = GetWindowRgn(window, rgn) != ERROR && PtInRegion(rgn, x, y);
  DeleteObject(rgn);
  return inside;
}

DWORD g_gpu_call_thread = 0;
bool note_thread(void *user) {
  g_gpu_call_thread = GetCurrentThreadId();
  return user != nullptr;
}

// Everything the module installs at entry that the host relies on.
void module_entry() { vesk_register_builtin_providers(nullptr); }

} // namespace

TEST(Win32Host, GpuSurfaceDrawsStagedPixelsOnItsRenderThread) {
  ASSERT_TRUE(gpu().shared);
  module_entry();
  HWND frame = make_frame(400, 300, L"emacs-frame");
  vesk_surface *s = vesk_surface_alloc(&k_gpu_probe);
  ASSERT_TRUE(vesk_host_platform_available());
  vesk_host *host = vesk_host_create(s);
  ASSERT_TRUE(host != nullptr);
  EXPECT_TRUE(s->host == host);
  auto *p = static_cast<probe_state *>(s->provider_state);
  ASSERT_TRUE(p != nullptr);
  const DWORD render_thread = p->create_thread;
  EXPECT_TRUE(render_thread != GetCurrentThreadId());
  EXPECT_EQ(p->gpu.kind, VESK_GPU_D3D11);
  EXPECT_TRUE(p->gpu.swap_chain != nullptr);
  HWND w = static_cast<vesk_w32_host *>(host)->window;
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  EXPECT_TRUE(std::wcscmp(cls, L"VeskNativeSurface") == 0);
  EXPECT_TRUE(GetParent(w) == frame);
  EXPECT_TRUE(!IsWindowVisible(w));
  EXPECT_TRUE((GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0);

  vesk_surface_config c = at(10, 20, 40, 30);
  ASSERT_TRUE(vesk_host_configure(host, 0, "emacs-frame", 400, 300, &c));
  EXPECT_TRUE(IsWindowVisible(w));
  RECT r = rect_in(frame, w);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 50);

  std::vector<uint8_t> red(40 * 30 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i] = 255;
    red[i + 3] = 255;
  }
  ASSERT_TRUE(abi_upload_pixels(s, red.data(), 40, 30, 40 * 4, VESK_FORMAT_RGBA));
  std::vector<uint8_t> got(40 * 30 * 4);
  // Each request is served at the start of a pass, so by the second answer
  // the pass that rendered the staged frame is over.
  int barrier = 1;
  ASSERT_TRUE(vesk_host_run_on_gpu(host, note_thread, &barrier));
  ASSERT_TRUE(vesk_host_run_on_gpu(host, note_thread, &barrier));
  EXPECT_TRUE(s->frame_count.load() >= 1);
  EXPECT_EQ(s->width, 40);
  EXPECT_EQ(s->height, 30);
  ASSERT_TRUE(vesk_host_grab_rgba(host, 40, 30, got.data()));
  EXPECT_TRUE(got == red);
  EXPECT_TRUE(!vesk_host_grab_rgba(host, 0, 30, got.data()));
  EXPECT_TRUE(!vesk_host_grab_rgba(host, 40, 30, nullptr));

  int token = 1;
  EXPECT_TRUE(vesk_host_run_on_gpu(host, note_thread, &token));
  EXPECT_TRUE(g_gpu_call_thread == render_thread);
  EXPECT_TRUE(!vesk_host_run_on_gpu(host, note_thread, nullptr));
  EXPECT_TRUE(!vesk_host_run_on_gpu(host, nullptr, &token));

  vesk_raw_handle raw = {};
  ASSERT_TRUE(vesk_host_get_raw_handle(host, &raw));
  EXPECT_EQ(raw.kind, 4);
  EXPECT_TRUE(raw.window == reinterpret_cast<uintptr_t>(w));
  EXPECT_TRUE(raw.connection == GetModuleHandleW(nullptr));

  int destroys = g_destroys.load();
  vesk_surface_teardown(s);
  EXPECT_EQ(g_destroys.load(), destroys + 1);
  EXPECT_TRUE(g_destroy_thread == render_thread);
  EXPECT_TRUE(!IsWindow(w));
  vesk_surface_release(s);
  DestroyWindow(frame);
}

TEST(Win32Host, ConfigureScalesClipsRoundsAndHides) {
  ASSERT_TRUE(gpu().shared);
  module_entry();
  HWND frame = make_frame(400, 300, L"scaled-frame");
  vesk_surface *s = vesk_surface_alloc(&k_gpu_probe);
  vesk_host *host = vesk_host_create(s);
  ASSERT_TRUE(host != nullptr);
  HWND w = static_cast<vesk_w32_host *>(host)->window;
  uint64_t hint = reinterpret_cast<uintptr_t>(frame);

  // Lisp sees the frame at half the device size: scale 2.
  vesk_surface_config c = at(10, 20, 40, 30);
  ASSERT_TRUE(vesk_host_configure(host, hint, nullptr, 200, 150, &c));
  RECT r = rect_in(frame, w);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 80);
  EXPECT_EQ(r.bottom - r.top, 60);
  EXPECT_TRUE(host->requests.scale == 2.0);
  EXPECT_TRUE((GetWindowLongPtrW(frame, GWL_STYLE) & WS_CLIPCHILDREN) != 0);

  // A clip to the left half and a hole: the region keeps neither.
  c.clip_x = 10;
  c.clip_y = 20;
  c.clip_w = 20;
  c.clip_h = 30;
  c.holes_count = 1;
  c.holes[0] = {2, 2, 3, 3};
  ASSERT_TRUE(vesk_host_configure(host, hint, nullptr, 200, 150, &c));
  EXPECT_TRUE(in_region(w, 1, 1));
  EXPECT_TRUE(in_region(w, 30, 50));
  EXPECT_TRUE(!in_region(w, 50, 10)); // clipped
  EXPECT_TRUE(!in_region(w, 5, 5));   // the hole, 4..10 device pixels
  EXPECT_TRUE(in_region(w, 11, 11));

  // Rounded corners leave the corner pixel out.
  c = at(10, 20, 40, 30);
  c.corner_radius = 8;
  ASSERT_TRUE(vesk_host_configure(host, hint, nullptr, 400, 300, &c));
  EXPECT_TRUE(!in_region(w, 0, 0));
  EXPECT_TRUE(in_region(w, 20, 15));
  c.corner_radius = 0.5; // a diameter of 1: a plain rectangle
  ASSERT_TRUE(vesk_host_configure(host, hint, nullptr, 400, 300, &c));
  EXPECT_TRUE(in_region(w, 0, 0));

  // Hidden by the flag, and by a clip that leaves less than a pixel.
  c.visible = 0;
  EXPECT_TRUE(vesk_host_configure(host, hint, nullptr, 400, 300, &c));
  EXPECT_TRUE(!IsWindowVisible(w));
  c = at(10, 20, 40, 30);
  ASSERT_TRUE(vesk_host_configure(host, hint, nullptr, 400, 300, &c));
  EXPECT_TRUE(IsWindowVisible(w));
  c.clip_x = 49.5;
  c.clip_y = 0;
  c.clip_w = 100;
  c.clip_h = 100;
  EXPECT_TRUE(vesk_host_configure(host, hint, nullptr, 400, 300, &c));
  EXPECT_TRUE(!IsWindowVisible(w));

  EXPECT_TRUE(!vesk_host_configure(host, 0, nullptr, 0, 0, nullptr));
  vesk_surface_teardown(s);
  vesk_surface_release(s);
  DestroyWindow(frame);
}

TEST(Win32Host, ContainerRunsEverythingOnTheCallingThread) {
  module_entry();
  HWND frame = make_frame(300, 200, L"container-frame");
  vesk_surface *s = vesk_surface_alloc(&k_container_probe);
  ASSERT_TRUE(s->container_mode != 0);
  ASSERT_TRUE(vesk_host_native_container_available());
  vesk_host *host = vesk_host_create(s);
  ASSERT_TRUE(host != nullptr);
  auto *p = static_cast<probe_state *>(s->provider_state);
  EXPECT_TRUE(p->create_thread == GetCurrentThreadId());
  EXPECT_EQ(p->gpu.kind, 0);
  EXPECT_TRUE(p->gpu.device == nullptr && p->gpu.swap_chain == nullptr);
  EXPECT_TRUE((GetWindowLongPtrW(static_cast<vesk_w32_host *>(host)->window, GWL_STYLE) & WS_CLIPCHILDREN) != 0);
  uint8_t px[16];
  EXPECT_TRUE(!vesk_host_grab_rgba(host, 2, 2, px));
  int token = 1;
  EXPECT_TRUE(vesk_host_run_on_gpu(host, note_thread, &token));
  EXPECT_TRUE(g_gpu_call_thread == GetCurrentThreadId());
  vesk_surface_config c = at(5, 5, 50, 40);
  ASSERT_TRUE(vesk_host_configure(host, reinterpret_cast<uintptr_t>(frame), nullptr, 300,
                                  200, &c));
  EXPECT_EQ(s->width, 50);
  EXPECT_EQ(s->height, 40);
  // Hiding gives the focus back to the frame when the surface held it.
  SetFocus(static_cast<vesk_w32_host *>(host)->window);
  c.visible = 0;
  EXPECT_TRUE(vesk_host_configure(host, reinterpret_cast<uintptr_t>(frame), nullptr, 300,
                                  200, &c));
  EXPECT_TRUE(GetFocus() == frame);
  int destroys = g_destroys.load();
  vesk_surface_teardown(s);
  EXPECT_EQ(g_destroys.load(), destroys + 1);
  EXPECT_TRUE(g_destroy_thread == GetCurrentThreadId());
  vesk_surface_release(s);
  DestroyWindow(frame);
}

TEST(Win32Host, FailedCreationLeavesNothingBehind) {
  module_entry();
  HWND frame = make_frame(300, 200, L"frame");
  g_fail_create = true;
  for (const vesk_provider_vtable *vt : {&k_gpu_probe, &k_container_probe}) {
    vesk_surface *s = vesk_surface_alloc(vt);
    EXPECT_TRUE(vesk_host_create(s) == nullptr);
    EXPECT_TRUE(s->host == nullptr);
    vesk_surface_teardown(s);
    vesk_surface_release(s);
  }
  g_fail_create = false;
  EXPECT_TRUE(vesk_host_create(nullptr) == nullptr);
  DestroyWindow(frame);
  // Without any frame window there is nothing to lay a surface over.
  EXPECT_TRUE(!vesk_host_native_container_available());
  vesk_surface *s = vesk_surface_alloc(&k_container_probe);
  EXPECT_TRUE(vesk_host_create(s) == nullptr);
  vesk_surface_teardown(s);
  vesk_surface_release(s);
}
