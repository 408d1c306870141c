// SPDX-License-Identifier: GPL-3.0-or-later
// The render thread of a GPU-mode surface: it alone attaches the GPU
// context and presentation surface, creates, drives and destroys the
// provider state and the blitter, and serves the requests posted in the
// host's slots.  Of the X connection it only asks, now and then, whether
// its window still exists.  The host's lock is held only to copy, and
// never while calling the provider or the GPU.

#include <chrono>

#include "core/vesk_dispatch.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_host_surface.h"
#include "host/vesk_host_x11.h"

namespace {

using steady = std::chrono::steady_clock;

// How often a presenting thread asks X whether its window still exists:
// when the frame window is destroyed the surface window dies with it, and
// presenting into it only piles up errors on the GPU's connection.
constexpr auto k_alive_check_period = std::chrono::seconds(1);

bool start_up(vesk_host *base, bool *attached) noexcept {
  auto *host = static_cast<vesk_x11_host *>(base);
  vesk_surface *surface = host->surface;
  const vesk_gpu_display *display = vesk_x11_gpu_display();
  *attached = display != nullptr && vesk_gpu_device_init(display);
  if (*attached) {
    vesk_gpu_window window = vesk_x11_gpu_window(host);
    *attached = vesk_gpu_thread_attach(&window, &surface->gpu_context);
  }
  if (*attached)
    vesk_host_register_exit_handler();
  return vesk_host_thread_ready(host, *attached);
}

struct x11_draw {
  vesk_x11_host *host;
  steady::time_point next_alive_check;
};

// Asked now and then only: the check is a round trip to the X server.
bool may_draw(void *user) noexcept {
  auto *d = static_cast<x11_draw *>(user);
  if (steady::now() < d->next_alive_check)
    return true;
  d->next_alive_check = steady::now() + k_alive_check_period;
  if (vesk_x11_window_alive(d->host->window))
    return true;
  d->host->window_dead.store(1);
  d->host->visible.store(0);
  return false;
}

// The EGL window surface picks up a new window size only by presenting a
// frame (measured with Mesa on X): the first frame after a resize comes
// out at the old size, so that one is drawn twice.
void draw(void *user, int32_t width, int32_t height, bool resized) noexcept {
  vesk_x11_host *host = static_cast<x11_draw *>(user)->host;
  for (int32_t i = resized ? 2 : 1; i > 0 && host->stop.load() == 0; i--)
    if (vesk_core_render_surface(host->surface, width, height))
      host->surface->frame_count.fetch_add(1);
}

void render_loop(vesk_host *base) noexcept {
  auto *host = static_cast<vesk_x11_host *>(base);
  x11_draw d = {host, steady::now() + k_alive_check_period};
  vesk_host_pthread_loop(host, may_draw, draw, &d);
}

} // namespace

void *vesk_x11_render_thread(void *arg) noexcept {
  vesk_host_pthread_body(static_cast<vesk_host *>(arg), start_up, render_loop);
  return nullptr;
}
