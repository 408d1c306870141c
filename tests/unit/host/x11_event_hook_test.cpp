// SPDX-License-Identifier: GPL-3.0-or-later
// A provider's on_event hook runs on the input thread while the render
// thread may be destroying the provider's state: teardown must wait for a
// hook that is running, and a hook must never start on a dead state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/vesk_dispatch.h"
#include "host/vesk_host.h"
#include "module/vesk_events.h"
#include "x11_test_support.h"

namespace {

struct hook_state {
  std::atomic<int> alive{1};
};

std::atomic<int> g_hooks_run{0};
std::atomic<int> g_hooks_on_dead_state{0};

void *hook_create(vesk_surface *, const vesk_host_api *, const vesk_gpu_context *,
                  const char *) {
  return new hook_state;
}

bool hook_render(void *, int32_t, int32_t, bool) { return false; }

// Lingers between clearing the flag and freeing, so a hook running beside
// it would see the flag drop.
void hook_destroy(void *state) {
  auto *s = static_cast<hook_state *>(state);
  s->alive = 0;
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  delete s;
}

void hook_on_event(void *state, const vesk_event *) {
  auto *s = static_cast<hook_state *>(state);
  if (s->alive.load() != 1)
    g_hooks_on_dead_state++;
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (s->alive.load() != 1)
    g_hooks_on_dead_state++;
  g_hooks_run++;
}

const vesk_provider_vtable k_hook_provider = [] {
  vesk_provider_vtable t = {};
  t.version = VESK_ABI_VERSION;
  t.name = "event-hook";
  t.create = hook_create;
  t.render = hook_render;
  t.on_event = hook_on_event;
  t.destroy = hook_destroy;
  return t;
}();

TEST(X11EventHook, TeardownNeverOverlapsARunningHook) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  uint32_t frame = make_frame();
  for (int round = 0; round < 20; round++) {
    vesk_surface *s = vesk_surface_alloc(&k_hook_provider);
    ASSERT_NE(s, nullptr);
    vesk_host *host = vesk_host_create(s);
    ASSERT_NE(host, nullptr);
    s->host = host;
    vesk_surface_config c = placed(0, 0, 32, 32);
    ASSERT_TRUE(vesk_host_configure(host, frame, nullptr, 640, 480, &c));
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
      vesk_event e = {};
      e.type = VESK_EVENT_POINTER_MOVE;
      while (!stop)
        vesk_surface_push_event(s, &e);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 3));
    vesk_surface_teardown(s);
    stop = true;
    pusher.join();
    vesk_surface_release(s);
  }
  EXPECT_GT(g_hooks_run.load(), 0);
  EXPECT_EQ(g_hooks_on_dead_state.load(), 0);
  xcb_destroy_window(xd().c, frame);
  x_sync();
}

} // namespace
