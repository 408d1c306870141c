// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland input thread: one per process, the only reader of the
// module's event queue.  It takes the seat's pointer events on the
// module's surfaces (GDK ignores surfaces it does not know) and pushes
// them into the surfaces' rings as event records in frame pixels.  It
// reads with the prepare/read/cancel protocol, so GDK's reads of the same
// connection go on, and never dispatches GDK's queue.  It reaches a host
// only through the registry lookup, holding references while it works.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/vesk_host_wayland.h"
#include "module/vesk_events.h"

namespace {

const char k_thread_name[] = "vesk-wl-input";

// `lock` guards `started`, `ended` and `thread`.
struct input_globals {
  std::mutex lock;
  std::condition_variable ended_cv;
  bool started;
  bool ended;
  pthread_t thread;
  int wake_read, wake_write;
  std::atomic<int32_t> stop;

  // Input thread only: the surface the pointer is over and where.
  wl_surface *over;
  double x, y;
  wl_pointer *listened;
};

input_globals g_in;

void push(int32_t kind, uint32_t code, double value) noexcept {
  vesk_wl_host *host = vesk_wl_host_for_input(g_in.over);
  if (host == nullptr)
    return;
  if (host->pointer_input.load() != 0) {
    vesk_wl_view view;
    {
      std::lock_guard<std::mutex> hold(host->lock);
      view = host->view;
    }
    vesk_event e;
    double scale = vesk_host_requests_scale(&host->requests);
    if (vesk_wl_pointer_event(kind, code, value, g_in.x, g_in.y, &view, scale, &e))
      vesk_surface_push_event(host->surface, &e);
  }
  vesk_wl_host_input_done(host);
}

void enter(void *, wl_pointer *, uint32_t, wl_surface *surface, wl_fixed_t x,
           wl_fixed_t y) noexcept {
  g_in.over = surface;
  g_in.x = wl_fixed_to_double(x);
  g_in.y = wl_fixed_to_double(y);
  push(VESK_WL_POINTER_MOTION, 0, 0);
}

void leave(void *, wl_pointer *, uint32_t, wl_surface *) noexcept { g_in.over = nullptr; }

void motion(void *, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y) noexcept {
  g_in.x = wl_fixed_to_double(x);
  g_in.y = wl_fixed_to_double(y);
  push(VESK_WL_POINTER_MOTION, 0, 0);
}

void button(void *, wl_pointer *, uint32_t, uint32_t, uint32_t code, uint32_t state) noexcept {
  push(state == WL_POINTER_BUTTON_STATE_PRESSED ? VESK_WL_POINTER_PRESS
                                                : VESK_WL_POINTER_RELEASE,
       code, 0);
}

void axis(void *, wl_pointer *, uint32_t, uint32_t which, wl_fixed_t value) noexcept {
  push(VESK_WL_POINTER_AXIS, which, wl_fixed_to_double(value));
}

// The seat is bound at version 1: these are all its pointer events.
const wl_pointer_listener k_pointer_listener = {enter, leave, motion, button, axis,
                                                nullptr, nullptr, nullptr, nullptr, nullptr};

// The pointer appears when the seat first says it has one, on whichever
// thread dispatched that.
void listen_to_pointer() noexcept {
  wl_pointer *p = vesk_wl_pointer();
  if (p != nullptr && p != g_in.listened) {
    wl_pointer_add_listener(p, &k_pointer_listener, nullptr);
    g_in.listened = p;
  }
}

void drain_wake_pipe() noexcept {
  char buf[64];
  while (read(g_in.wake_read, buf, sizeof buf) > 0) {
  }
}

void *input_thread(void *) noexcept {
  wl_display *d = vesk_wl_display();
  wl_event_queue *q = vesk_wl_queue();
  pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {g_in.wake_read, POLLIN, 0}};
  while (g_in.stop.load() == 0 && wl_display_get_error(d) == 0) {
    listen_to_pointer();
    if (wl_display_prepare_read_queue(d, q) != 0) {
      wl_display_dispatch_queue_pending(d, q);
      continue;
    }
    wl_display_flush(d);
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN) != 0) {
      wl_display_read_events(d);
    } else {
      wl_display_cancel_read(d);
      if ((fds[1].revents & POLLIN) != 0)
        drain_wake_pipe();
    }
    wl_display_dispatch_queue_pending(d, q);
  }
  {
    std::lock_guard<std::mutex> hold(g_in.lock);
    g_in.ended = true;
  }
  g_in.ended_cv.notify_all();
  return nullptr;
}

} // namespace

void vesk_wl_input_start() noexcept {
  std::lock_guard<std::mutex> hold(g_in.lock);
  if (g_in.started || vesk_wl_display() == nullptr)
    return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  g_in.wake_read = fds[0];
  g_in.wake_write = fds[1];
  // Events dispatched on the Emacs main thread at start-up made the
  // pointer; its listener goes on before the thread reads anything.
  listen_to_pointer();
  vesk_host_register_exit_handler();
  if (pthread_create(&g_in.thread, nullptr, input_thread, nullptr) != 0) {
    close(g_in.wake_read);
    close(g_in.wake_write);
    return;
  }
  pthread_setname_np(g_in.thread, k_thread_name);
  g_in.started = true;
}

// Waited for at most VESK_HOST_JOIN_MS, as the X11 input thread.
void vesk_wl_input_stop() noexcept {
  std::unique_lock<std::mutex> hold(g_in.lock);
  if (!g_in.started)
    return;
  g_in.stop.store(1);
  const char byte = 1;
  (void)!write(g_in.wake_write, &byte, 1);
  if (!g_in.ended_cv.wait_for(hold, std::chrono::milliseconds(VESK_HOST_JOIN_MS),
                              [] { return g_in.ended; }))
    return;
  pthread_join(g_in.thread, nullptr);
  g_in.started = false;
  close(g_in.wake_read);
  close(g_in.wake_write);
}
