// SPDX-License-Identifier: GPL-3.0-or-later
// The on_event hook against its own pushes and against the owner of the
// provider state: a hook that pushes events is not called for them, and a
// swap or destroy facing a hook that does not return gives up instead of
// waiting for ever.  Against the host double; a latch stands in for a
// hook blocked on something of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "core/vesk_dispatch.h"
#include "host/vesk_host.h"
#include "module/vesk_events.h"
#include "module/vesk_surface.h"
#include "../support/host_double.h"

namespace {

// A bound only so that a failure ends the test instead of hanging it.
constexpr std::chrono::seconds k_hang(60);

struct hook_state {
  vesk_surface *surface;
  std::atomic<int> hooks{0};
  std::atomic<int> destroys{0};
  // A hook with `block` set signals `entered` and waits for `release`.
  bool block = false;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
};

// One state per test, made by create and never freed by destroy, so a
// test can look at it after its provider has gone.
hook_state *g_state;

const vesk_provider_vtable k_hooked = {
    VESK_ABI_VERSION,
    "hooked",
    [](vesk_surface *, const vesk_host_api *, const vesk_gpu_context *,
       const char *) -> void * { return g_state; },
    nullptr,
    [](void *, int32_t, int32_t, bool) { return false; },
    nullptr,
    [](void *p, const vesk_event *event) {
      auto *st = static_cast<hook_state *>(p);
      if (st->hooks++ > 64)
        return; // a hook that keeps being re-entered ends here
      if (st->block) {
        st->entered.set_value();
        st->released.wait();
        return;
      }
      vesk_get_host_api()->push_event(st->surface, event);
    },
    [](void *p) { static_cast<hook_state *>(p)->destroys++; },
    nullptr,
    nullptr,
};

const vesk_provider_vtable k_plain = {VESK_ABI_VERSION, "plain", nullptr, nullptr,
                                      [](void *, int32_t, int32_t, bool) { return false; },
                                      nullptr, nullptr, nullptr, nullptr, nullptr};

int32_t queued(vesk_surface *surface) {
  vesk_queued_event out[VESK_POLL_MAX];
  int32_t n = vesk_surface_pop_events(surface, out, VESK_POLL_MAX);
  for (int32_t i = 0; i < n; i++)
    vesk_queued_event_free(&out[i]);
  return n;
}

class EventHook : public ::testing::Test {
protected:
  void SetUp() override {
    host_double_reset();
    vesk_core_set_hook_wait_ms(50);
    state = new hook_state();
    g_state = state;
    surface = vesk_surface_alloc(&k_hooked);
    ASSERT_NE(surface, nullptr);
    state->surface = surface;
    ASSERT_NE(vesk_host_create(surface), nullptr);
  }
  void TearDown() override {
    if (hook.valid()) {
      state->release.set_value();
      hook.wait();
    }
    vesk_surface_teardown(surface);
    vesk_surface_release(surface);
    vesk_core_set_hook_wait_ms(VESK_HOST_REQUEST_MS);
    delete state;
  }
  // An event on a thread of its own whose hook blocks until TearDown.
  void block_a_hook() {
    state->block = true;
    hook = std::async(std::launch::async, [this] {
      vesk_event e = {};
      vesk_surface_push_event(surface, &e);
    });
    state->entered.get_future().wait();
    state->block = false;
  }
  // Whether `work` ends while the hook is blocked; the hook is let go
  // either way, so a failure does not leave the test waiting on itself.
  template <typename T> bool ends_while_blocked(std::future<T> &work) {
    bool ended = work.wait_for(k_hang) == std::future_status::ready;
    state->release.set_value();
    hook.wait();
    hook = {};
    return ended;
  }
  bool swap(const vesk_provider_vtable *provider) {
    char *options = nullptr;
    return vesk_core_swap_provider(surface, provider, &options);
  }
  hook_state *state = nullptr;
  vesk_surface *surface = nullptr;
  std::future<void> hook;
};

// The hook pushes the event it got back to its own surface: the push is
// queued and the hook is not called again for it.
TEST_F(EventHook, AHookPushingToItsOwnSurfaceIsNotCalledAgain) {
  vesk_event e = {};
  vesk_surface_push_event(surface, &e);
  EXPECT_EQ(state->hooks.load(), 1);
  EXPECT_EQ(queued(surface), 2);
}

// A swap while a hook stays blocked in the old state gives up, and the
// old provider carries on: its state is not destroyed and later events
// still reach its hook.
TEST_F(EventHook, ASwapFacingABlockedHookKeepsTheOldProvider) {
  block_a_hook();
  std::future<bool> swapped =
      std::async(std::launch::async, [this] { return swap(&k_plain); });
  EXPECT_TRUE(ends_while_blocked(swapped));
  EXPECT_FALSE(swapped.get());
  EXPECT_EQ(surface->provider, &k_hooked);
  EXPECT_EQ(surface->provider_state, state);
  EXPECT_EQ(state->destroys.load(), 0);
  int hooks = state->hooks.load();
  vesk_event e = {};
  vesk_surface_push_event(surface, &e);
  EXPECT_EQ(state->hooks.load(), hooks + 1);
}

// Tearing down a surface whose hook stays blocked returns, and leaves the
// state to the hook instead of destroying it under it.
TEST_F(EventHook, TeardownFacingABlockedHookReturnsAndLeavesTheState) {
  block_a_hook();
  std::future<void> torn =
      std::async(std::launch::async, [this] { vesk_surface_teardown(surface); });
  EXPECT_TRUE(ends_while_blocked(torn));
  torn.wait();
  EXPECT_EQ(state->destroys.load(), 0);
}

// Once the hook has left, a swap goes through and destroys the old state.
TEST_F(EventHook, ASwapAfterTheHookLeftDestroysTheOldState) {
  block_a_hook();
  state->release.set_value();
  hook.wait();
  hook = {};
  EXPECT_TRUE(swap(&k_plain));
  EXPECT_EQ(state->destroys.load(), 1);
  EXPECT_EQ(surface->provider, &k_plain);
}

} // namespace
