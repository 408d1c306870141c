// SPDX-License-Identifier: GPL-3.0-or-later
// The host contract operations that touch only the shared part of a host,
// and the steps of create, configure and the render thread that every
// window system takes alike.  request_redraw, run_on_gpu and get_raw_handle may come from
// provider threads; the rest from the Emacs main thread.

#include "host/vesk_host_base.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/vesk_dispatch.h"
#include "gpu/vesk_gpu.h"
#include "module/vesk_events.h"

void vesk_host_retain(vesk_host *host) noexcept {
  host->refs.fetch_add(1);
}

void vesk_host_release(vesk_host *host) noexcept {
  if (host->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  host->ops->free(host);
}

void vesk_host_base_init(vesk_host *host, const vesk_host_ops *ops,
                         vesk_surface *surface) noexcept {
  host->ops = ops;
  host->surface = surface;
  host->container_mode = surface->container_mode != 0;
  host->requests.scale = 1.0;
  host->refs.store(1);
}

void vesk_host_set_surface_host(vesk_surface *surface, vesk_host *host) noexcept {
  std::unique_lock<std::shared_mutex> hold(surface->host_guard);
  surface->host = host;
}

vesk_host *vesk_host_create_finish(vesk_host *host, bool window_made,
                                   bool (*start_thread)(vesk_host *host) noexcept) noexcept {
  vesk_surface *surface = host->surface;
  bool ok = window_made;
  if (ok && host->container_mode) {
    // The provider draws into the window itself: no GPU context.
    std::memset(&surface->gpu_context, 0, sizeof(surface->gpu_context));
    ok = vesk_host_provider_create(surface);
  } else if (ok) {
    ok = start_thread(host);
  }
  if (ok)
    return host;
  vesk_host_set_surface_host(surface, nullptr);
  vesk_host_destroy(host);
  return nullptr;
}

void vesk_host_placed(vesk_host *host, int32_t width, int32_t height,
                      double scale) noexcept {
  vesk_surface_note_placed(host->surface, width, height, scale);
  if (host->container_mode) {
    vesk_host_surface_set_size(host->surface, width, height, scale);
    vesk_core_resize_surface(host->surface, width, height, scale);
    return;
  }
  vesk_host_request_redraw(host);
}

bool vesk_host_thread_ready(vesk_host *host, bool attached) noexcept {
  vesk_host_requests_bind(&host->requests);
  bool ready = attached && vesk_host_provider_create(host->surface);
  vesk_host_requests_started(&host->requests, ready);
  return ready;
}

void vesk_host_loop_init(vesk_host_loop *loop, vesk_host *host) noexcept {
  *loop = {};
  loop->surface = host->surface;
  loop->requests = &host->requests;
  loop->stop = &host->stop;
  loop->visible = &host->visible;
  loop->continuous = &host->continuous;
  loop->max_fps = &host->max_fps;
  loop->needs_redraw = &host->needs_redraw;
}

void vesk_host_request_redraw(vesk_host *host) noexcept {
  if (host == nullptr || host->container_mode || host->destroyed.load() != 0)
    return;
  host->needs_redraw.store(1);
  vesk_host_requests_wake(&host->requests);
}

bool vesk_host_run_on_gpu(vesk_host *host, bool (*fn)(void *user),
                          void *user) noexcept {
  if (host == nullptr || fn == nullptr || host->destroyed.load() != 0)
    return false;
  if (host->container_mode)
    return fn(user);
  vesk_host_retain(host);
  bool result = vesk_host_requests_run(&host->requests, fn, user);
  vesk_host_release(host);
  return result;
}

void vesk_host_refuse_requests(vesk_host *host, bool refuse) noexcept {
  if (host != nullptr && !host->container_mode)
    vesk_host_requests_hold(&host->requests, refuse);
}

bool vesk_host_grab_rgba(vesk_host *host, int32_t width, int32_t height,
                         uint8_t *out) noexcept {
  if (host == nullptr || host->container_mode || out == nullptr || width <= 0 ||
      height <= 0 || host->destroyed.load() != 0)
    return false;
  vesk_host_retain(host);
  bool result = vesk_host_requests_grab(&host->requests, width, height, out);
  vesk_host_release(host);
  return result;
}

bool vesk_host_get_raw_handle(vesk_host *host, vesk_raw_handle *out) noexcept {
  if (host == nullptr || out == nullptr || host->destroyed.load() != 0)
    return false;
  *out = {};
  host->ops->fill_raw_handle(host, out);
  return true;
}

void vesk_host_set_cursor(vesk_host *host, int32_t code) noexcept {
  if (host == nullptr || host->destroyed.load() != 0)
    return;
  if (host->cursor.exchange(code) == code)
    return;
  host->ops->show_cursor(host, code);
}

void vesk_host_destroy(vesk_host *host) noexcept {
  if (host == nullptr || !vesk_host_registry_retire(host))
    return;
  host->destroyed.store(1);
  host->visible.store(0);
  host->ops->destroy(host);
}
