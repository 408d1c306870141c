// SPDX-License-Identifier: GPL-3.0-or-later
// What every host does to its surface and provider.  Runs on whichever
// thread owns the provider: the render thread of a GPU surface, the Emacs
// main thread for a container.  The loop is the render thread's alone.

#include "host/vesk_host_surface.h"

#include <mutex>

#include "core/vesk_dispatch.h"
#include "core/vesk_failure.h"
#include "host/vesk_host_rules.h"

bool vesk_host_provider_create(vesk_surface *surface) noexcept {
  const vesk_provider_vtable *p = surface->provider;
  if (p == nullptr || p->create == nullptr)
    return true;
  uint64_t failures = vesk_failure_count();
  surface->provider_state =
      p->create(surface, vesk_get_host_api(), &surface->gpu_context, surface->options);
  if (surface->provider_state == nullptr && vesk_failure_count() == failures)
    vesk_failure_note("The provider %s made no state (its create answered null)",
                      p->name != nullptr ? p->name : "without a name");
  return surface->provider_state != nullptr;
}

void vesk_host_surface_set_size(vesk_surface *surface, int32_t width,
                                int32_t height, double scale) noexcept {
  std::lock_guard<std::mutex> hold(surface->lock);
  surface->width = width;
  surface->height = height;
  surface->scale = scale;
}

void vesk_host_provider_hidden_redraw(vesk_surface *surface) noexcept {
  if (surface->provider != nullptr && surface->provider->render != nullptr &&
      surface->provider_state != nullptr)
    surface->provider->render(surface->provider_state, 0, 0, false);
}

void vesk_host_render_loop(const vesk_host_loop *loop) noexcept {
  vesk_surface *surface = loop->surface;
  int32_t last_width = 0, last_height = 0;
  bool resized = false;
  for (;;) {
    bool visible = loop->visible->load() != 0;
    int32_t continuous = loop->continuous->load();
    bool continuous_pass = visible && continuous == 1;
    int32_t wait = vesk_host_wait_ms(visible, continuous, loop->max_fps->load());

    vesk_host_pass p;
    if (!vesk_host_requests_next(loop->requests, loop->stop, wait, &p))
      return;
    vesk_host_requests_serve(loop->requests, surface, &p);

    if (p.width > 0 && p.height > 0 &&
        (p.width != last_width || p.height != last_height)) {
      vesk_core_resize_surface(surface, p.width, p.height, p.scale);
      last_width = p.width;
      last_height = p.height;
      resized = true;
    }

    bool redraw = loop->needs_redraw->exchange(0) != 0;
    if (loop->visible->load() != 0) {
      if (p.width <= 0 || p.height <= 0)
        continue;
      if (redraw || (continuous_pass && vesk_core_needs_redraw(surface))) {
        if (loop->may_draw != nullptr && !loop->may_draw(loop->user))
          continue;
        vesk_host_surface_set_size(surface, p.width, p.height, p.scale);
        if (loop->draw != nullptr)
          loop->draw(loop->user, p.width, p.height, resized);
        else if (vesk_core_render_surface(surface, p.width, p.height))
          surface->frame_count.fetch_add(1);
        resized = false;
      }
    } else if (redraw) {
      vesk_host_provider_hidden_redraw(surface);
    }
  }
}
