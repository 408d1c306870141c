// SPDX-License-Identifier: GPL-3.0-or-later
// Host API entries called back from inside provider operations: every
// entry from every operation, through creation, frames, events, provider
// swaps and teardown, and on_event hooks on other threads racing swaps.
// Each call must answer or drop; none may abort or wait for its caller.
// Against the host double: the test thread stands in for the render
// thread, and run-on-GPU runs inline.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/vesk_dispatch.h"
#include "module/vesk_events.h"
#include "module/vesk_surface.h"
#include "../support/host_double.h"

namespace {

using entry_fn = void (*)(vesk_surface *surface);

struct entry_case {
  const char *name;
  entry_fn call;
};

void PrintTo(const entry_case &c, std::ostream *os) { *os << c.name; }

const vesk_host_api *api() { return vesk_get_host_api(); }

const entry_case k_entries[] = {
    {"request_redraw", [](vesk_surface *s) { api()->request_redraw(s); }},
    {"report_presented", [](vesk_surface *s) { api()->report_presented(s); }},
    {"get_raw_handle",
     [](vesk_surface *s) {
       vesk_raw_handle raw;
       api()->get_raw_handle(s, &raw);
     }},
    {"upload_pixels",
     [](vesk_surface *s) {
       const uint8_t px[4] = {1, 2, 3, 4};
       api()->upload_pixels(s, px, 1, 1, 0, 1);
     }},
    {"push_event",
     [](vesk_surface *s) {
       vesk_event e = {};
       e.type = VESK_EVENT_KEY_DOWN;
       api()->push_event(s, &e);
     }},
    {"emit_custom",
     [](vesk_surface *s) {
       vesk_custom_field f = {"n", {}};
       f.value.type = VESK_VAL_INTEGER;
       f.value.u.integer = 5;
       api()->emit_custom(s, "reentered", &f, 1);
     }},
    {"run_on_gpu",
     [](vesk_surface *s) { api()->run_on_gpu(s, [](void *) { return true; }, nullptr); }},
    {"now_sec", [](vesk_surface *) { api()->now_sec(); }},
    {"get_surface_state",
     [](vesk_surface *s) {
       vesk_surface_state st;
       api()->get_surface_state(s, &st);
     }},
};

// A provider whose every operation calls the entry under test on its own
// surface.  An entry that leads back into the provider (push_event into
// on_event) is not called again from there.
struct reentrant_state {
  vesk_surface *surface;
  std::atomic<bool> destroyed{false};
};

// States are freed only at the end of a test, so an operation on a
// destroyed one is counted instead of crashing.
std::mutex g_states_lock;
std::vector<reentrant_state *> g_states;

std::atomic<entry_fn> g_entry;
std::atomic<int> g_calls;
std::atomic<int> g_after_destroy; // operations that found their state destroyed
std::atomic<int> g_hooks;
thread_local int t_depth;

void reenter(reentrant_state *st) {
  if (st->destroyed.load())
    g_after_destroy++;
  if (t_depth > 0)
    return;
  t_depth++;
  g_entry.load()(st->surface);
  g_calls++;
  t_depth--;
}

void *reentrant_create(vesk_surface *surface, const vesk_host_api *, const vesk_gpu_context *,
                       const char *) {
  auto *st = new reentrant_state();
  st->surface = surface;
  {
    std::lock_guard<std::mutex> hold(g_states_lock);
    g_states.push_back(st);
  }
  reenter(st);
  return st;
}

const vesk_provider_vtable k_reentrant = {
    VESK_ABI_VERSION,
    "reentrant",
    reentrant_create,
    [](void *st, int32_t, int32_t, double) { reenter(static_cast<reentrant_state *>(st)); },
    [](void *st, int32_t, int32_t, bool) {
      reenter(static_cast<reentrant_state *>(st));
      return false;
    },
    [](void *st, int32_t, int32_t, uint8_t *) {
      reenter(static_cast<reentrant_state *>(st));
      return false;
    },
    [](void *st, const vesk_event *) {
      g_hooks++;
      reenter(static_cast<reentrant_state *>(st));
    },
    [](void *p) {
      auto *st = static_cast<reentrant_state *>(p);
      reenter(st);
      st->destroyed.store(true);
    },
    [](void *st) {
      reenter(static_cast<reentrant_state *>(st));
      return true;
    },
    [](void *st, const char *, const vesk_val *, uint64_t, vesk_val *, char *, uint64_t) {
      reenter(static_cast<reentrant_state *>(st));
      return true;
    },
};

// A bound only so that a failure ends the test instead of hanging it.
constexpr std::chrono::seconds k_hang(60);

template <typename Pred> bool eventually(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + k_hang;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  return done();
}

class Reentry : public ::testing::TestWithParam<entry_case> {
protected:
  void SetUp() override {
    host_double_reset();
    g_entry = GetParam().call;
    g_calls = 0;
    g_after_destroy = 0;
    g_hooks = 0;
    surface = vesk_surface_alloc(&k_reentrant);
    ASSERT_NE(surface, nullptr);
    surface->width = 8;
    surface->height = 8;
    ASSERT_NE(vesk_host_create(surface), nullptr);
  }
  void TearDown() override {
    vesk_surface_teardown(surface);
    vesk_surface_release(surface);
    for (reentrant_state *st : g_states)
      delete st;
    g_states.clear();
  }
  bool swap() {
    char *options = nullptr;
    return vesk_core_swap_provider(surface, &k_reentrant, &options);
  }
  vesk_surface *surface = nullptr;
};

TEST_P(Reentry, EveryOperationMayCallTheEntryThroughSwapsAndTeardown) {
  vesk_core_resize_surface(surface, 8, 8, 1.0);
  vesk_core_render_surface(surface, 8, 8);
  uint8_t out[8 * 8 * 4];
  vesk_core_grab_rgba(surface, 8, 8, out);
  vesk_core_needs_redraw(surface);
  vesk_event e = {};
  vesk_surface_push_event(surface, &e);
  // destroy, create and resize, twice
  ASSERT_TRUE(swap());
  ASSERT_TRUE(swap());
  vesk_surface_teardown(surface); // destroy
  // create, resize, render, grab, needs_redraw, on_event; the swaps; the
  // teardown
  EXPECT_EQ(g_calls.load(), 6 + 2 * 3 + 1);
  EXPECT_EQ(g_after_destroy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, Reentry, ::testing::ValuesIn(k_entries),
                         [](const auto &p) { return std::string(p.param.name); });

// Hooks on a provider thread, each calling the entry, while the Lisp
// thread swaps the provider over and over and finally tears it down: no
// hook runs on a state that is being or has been destroyed, and nothing
// waits for anything that waits for it.
TEST_P(Reentry, HooksFromAnotherThreadRaceSwaps) {
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    vesk_event e = {};
    while (!done.load())
      vesk_surface_push_event(surface, &e);
  });
  // Each swap after at least one more hook, so they interleave.
  for (int i = 0; i < 200; i++) {
    int hooks = g_hooks.load();
    ASSERT_TRUE(eventually([hooks] { return g_hooks.load() > hooks; }));
    ASSERT_TRUE(swap());
  }
  vesk_surface_teardown(surface);
  done = true;
  pusher.join();
  EXPECT_EQ(g_after_destroy.load(), 0);
}

// A function run on the GPU from a provider thread is blocked there (the
// double runs it on the caller's thread, as a busy render thread would
// hold it): destroying the surface meanwhile returns without waiting for
// it, and the function's caller still gets its answer afterwards.
TEST(RunOnGpuRace, DestroyDoesNotWaitForAPendingRunOnGpu) {
  host_double_reset();
  const vesk_provider_vtable plain = {VESK_ABI_VERSION, "plain", nullptr, nullptr,
                                      [](void *, int32_t, int32_t, bool) { return false; },
                                      nullptr, nullptr, nullptr, nullptr, nullptr};
  vesk_surface *surface = vesk_surface_alloc(&plain);
  ASSERT_NE(vesk_host_create(surface), nullptr);

  struct latch {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
  } gate;
  std::future<void> entered = gate.entered.get_future();
  std::future<bool> answer = std::async(std::launch::async, [&] {
    return api()->run_on_gpu(
        surface,
        [](void *user) {
          auto *g = static_cast<latch *>(user);
          g->entered.set_value();
          g->released.wait();
          return true;
        },
        &gate);
  });
  entered.wait();
  std::future<void> destroyed = std::async(std::launch::async, [surface] {
    vesk_surface_teardown(surface);
  });
  bool returned = destroyed.wait_for(k_hang) == std::future_status::ready;
  gate.release.set_value();
  destroyed.wait();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(answer.get());
  EXPECT_FALSE(api()->run_on_gpu(surface, [](void *) { return true; }, nullptr));
  vesk_surface_release(surface);
}

} // namespace
