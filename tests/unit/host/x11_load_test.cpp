// SPDX-License-Identifier: GPL-3.0-or-later
// The whole surface under load from many threads at once, against a real X
// server: the built-in "pixels" provider on its render thread, uploads,
// custom and input events, redraw and run-on-GPU requests from provider
// threads, while the main thread polls, grabs, reconfigures and swaps the
// event channel.  Run under ThreadSanitizer too, where any race fails it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/vesk_dispatch.h"
#include "host/vesk_host.h"
#include "module/vesk_events.h"
#include "providers/vesk_providers.h"
#include "x11_test_support.h"

namespace {

constexpr int k_rounds = 300;

// Event sources, told apart by the event's code (input) or the custom
// event's first field.
enum source { k_pusher = 1, k_emitter = 2, k_final = 3 };

struct channel {
  int fds[2] = {-1, -1};
  channel() {
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0)
      vesk_event_channel_set(fds[1]);
  }
  ~channel() { close(fds[0]); }
  void drain() {
    char buf[64];
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
  }
};

// Per source: the last sequence number seen, so order can be checked.
struct seen {
  int64_t last[4] = {-1, -1, -1, -1};
  int received = 0;
  bool in_order = true;
};

void take_events(vesk_surface *s, seen *out) {
  vesk_queued_event batch[VESK_POLL_MAX];
  for (int32_t n; (n = vesk_surface_pop_events(s, batch, VESK_POLL_MAX)) > 0;) {
    for (int32_t i = 0; i < n; i++) {
      int src;
      int64_t seq;
      // The resize events of the configure loop's new widths are no
      // thread's.
      if (!batch[i].is_custom && batch[i].event.type == VESK_EVENT_RESIZE)
        continue;
      if (batch[i].is_custom) {
        src = k_emitter;
        seq = batch[i].custom_values[0].u.integer;
        if (std::strcmp(batch[i].custom_name, "tick") != 0 || batch[i].custom_count != 2 ||
            std::strcmp(batch[i].custom_values[1].u.string, "payload") != 0)
          out->in_order = false;
      } else {
        src = batch[i].event.code == k_final ? k_final : k_pusher;
        seq = batch[i].event.clicks;
      }
      if (seq <= out->last[src])
        out->in_order = false;
      out->last[src] = seq;
      out->received++;
      vesk_queued_event_free(&batch[i]);
    }
  }
}

bool count_call(void *user) {
  static_cast<std::atomic<int> *>(user)->fetch_add(1);
  return true;
}

TEST(X11Load, ProviderThreadsAndLispAtOnce) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  vesk_register_builtin_providers(vesk_get_host_api());
  uint32_t frame = make_frame();
  vesk_surface *s = vesk_surface_alloc(&vesk_provider_pixels_vtable);
  ASSERT_NE(s, nullptr);
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  s->host = host;
  vesk_surface_config c = placed(0, 0, 96, 64);
  c.continuous = 1;
  c.max_fps = 250;
  ASSERT_TRUE(vesk_host_configure(host, frame, nullptr, 640, 480, &c));

  auto ch = std::make_unique<channel>();
  std::atomic<bool> go{false};
  std::atomic<int> gpu_calls{0}, uploads{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { // uploads of every size, format and stride
    std::vector<uint8_t> src(80 * 60 * 4 + 64, 0x5a);
    while (!go) std::this_thread::yield();
    for (int i = 0; i < k_rounds; i++) {
      int32_t w = 1 + i % 80, h = 1 + (i * 7) % 60, format = 1 + i % 4;
      int32_t stride = i % 3 == 0 ? 0 : w * 4 + i % 9;
      if (abi_upload_pixels(s, src.data(), w, h, stride, format))
        uploads++;
    }
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < k_rounds; i++) {
      vesk_event e = {};
      e.type = VESK_EVENT_POINTER_MOVE;
      e.code = k_pusher;
      e.clicks = i;
      vesk_surface_push_event(s, &e);
    }
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < k_rounds; i++) {
      char text[] = "payload";
      vesk_custom_field f[2] = {};
      f[0].name = "seq";
      f[0].value.type = VESK_VAL_INTEGER;
      f[0].value.u.integer = i;
      f[1].name = "text";
      f[1].value.type = VESK_VAL_STRING;
      f[1].value.u.string = text;
      vesk_surface_emit_custom(s, "tick", f, 2);
    }
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < k_rounds / 10; i++) {
      // A call withdrawn at the wait's end never ran: asked again.
      EXPECT_TRUE(answered([&] { return abi_run_on_gpu(s, count_call, &gpu_calls); }));
      abi_request_redraw(s);
    }
  });

  seen got;
  go = true;
  for (int i = 0; i < 40; i++) {
    take_events(s, &got);
    ch->drain();
    vesk_event_channel_rearm();
    if (i % 8 == 7)
      ch = std::make_unique<channel>(); // the old descriptor closes under the notifiers
    std::vector<uint8_t> px(24 * 16 * 4);
    EXPECT_TRUE(answered([&] { return vesk_host_grab_rgba(host, 24, 16, px.data()); })) << i;
    c.w = 64 + i % 5 * 8;
    EXPECT_TRUE(vesk_host_configure(host, frame, nullptr, 640, 480, &c));
  }
  for (std::thread &t : threads)
    t.join();
  vesk_event last = {};
  last.code = k_final;
  last.clicks = 1;
  vesk_surface_push_event(s, &last);
  take_events(s, &got);

  EXPECT_TRUE(got.in_order);
  EXPECT_EQ(got.last[k_final], 1); // the newest event is always kept
  // Overflow only ever drops events, never makes any.
  EXPECT_LE(got.received, 2 * k_rounds + 1);
  EXPECT_EQ(gpu_calls.load(), k_rounds / 10);
  EXPECT_GT(uploads.load(), 0);
  EXPECT_TRUE(eventually([&] { return s->frame_count.load() > 0; }));

  vesk_event_channel_set(-1);
  vesk_surface_teardown(s);
  vesk_surface_release(s);
  xcb_destroy_window(xd().c, frame);
  x_sync();
}

} // namespace
