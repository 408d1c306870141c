// SPDX-License-Identifier: GPL-3.0-or-later
// The host contract operations that touch only the shared part of a host,
// and the steps of create and configure that every window system takes
// alike.  request_redraw, run_on_gpu and get_raw_handle may come from
// provider threads; the rest from the Emacs main thread.

#include "host/vesk_host_base.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/vesk_dispatch.h"
#include "gpu/vesk_gpu.h"

bool vesk_host_platform_available(void) noexcept {
  return vesk_host_gpu_usable() && vesk_host_any_frame();
}

bool vesk_host_native_container_available(void) noexcept { return vesk_host_any_frame(); }

void vesk_host_get_caps(vesk_host_caps *caps) noexcept {
  if (caps == nullptr)
    return;
  vesk_gpu_device_init();
  *caps = vesk_host_platform_caps();
}

void vesk_host_retain(vesk_host *host) noexcept {
  vesk_host_base_of(host)->refs.fetch_add(1);
}

void vesk_host_release(vesk_host *host) noexcept {
  if (vesk_host_base_of(host)->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  vesk_host_free(host);
}

void vesk_host_base_init(vesk_host_base *base, vesk_surface *surface) noexcept {
  base->surface = surface;
  base->container_mode = surface->container_mode != 0;
  base->requests.scale = 1.0;
  base->refs.store(1);
}

void vesk_host_set_surface_host(vesk_surface *surface, vesk_host *host) noexcept {
  std::unique_lock<std::shared_mutex> hold(surface->host_guard);
  surface->host = host;
}

vesk_host *vesk_host_create_finish(vesk_host *host, bool window_made,
                                   bool (*start_thread)(vesk_host *host) noexcept) noexcept {
  vesk_host_base *base = vesk_host_base_of(host);
  vesk_surface *surface = base->surface;
  bool ok = window_made;
  if (ok && base->container_mode) {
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
  vesk_host_base *base = vesk_host_base_of(host);
  if (base->container_mode) {
    vesk_host_surface_set_size(base->surface, width, height, scale);
    vesk_core_resize_surface(base->surface, width, height, scale);
    return;
  }
  vesk_host_request_redraw(host);
}

bool vesk_host_thread_ready(vesk_host_base *base, bool attached) noexcept {
  vesk_host_requests_bind(&base->requests);
  bool ready = attached && vesk_host_provider_create(base->surface);
  vesk_host_requests_started(&base->requests, ready);
  return ready;
}

void vesk_host_thread_teardown(vesk_host_base *base, bool attached) noexcept {
  vesk_surface *surface = base->surface;
  vesk_host_requests_refuse(&base->requests);
  vesk_core_destroy_provider_state(surface);
  vesk_core_destroy_blitter(surface);
  if (attached)
    vesk_gpu_thread_detach(&surface->gpu_context);
  vesk_host_requests_finished(&base->requests);
}

void vesk_host_loop_init(vesk_host_loop *loop, vesk_host_base *base) noexcept {
  *loop = {};
  loop->surface = base->surface;
  loop->requests = &base->requests;
  loop->stop = &base->stop;
  loop->visible = &base->visible;
  loop->continuous = &base->continuous;
  loop->max_fps = &base->max_fps;
  loop->needs_redraw = &base->needs_redraw;
}

void vesk_host_request_redraw(vesk_host *host) noexcept {
  vesk_host_base *base = vesk_host_base_of(host);
  if (base == nullptr || base->container_mode || base->destroyed.load() != 0)
    return;
  base->needs_redraw.store(1);
  vesk_host_requests_wake(&base->requests);
}

bool vesk_host_run_on_gpu(vesk_host *host, bool (*fn)(void *user),
                          void *user) noexcept {
  vesk_host_base *base = vesk_host_base_of(host);
  if (base == nullptr || fn == nullptr || base->destroyed.load() != 0)
    return false;
  if (base->container_mode)
    return fn(user);
  vesk_host_retain(host);
  bool result = vesk_host_requests_run(&base->requests, fn, user);
  vesk_host_release(host);
  return result;
}

void vesk_host_refuse_requests(vesk_host *host, bool refuse) noexcept {
  vesk_host_base *base = vesk_host_base_of(host);
  if (base != nullptr && !base->container_mode)
    vesk_host_requests_hold(&base->requests, refuse);
}

bool vesk_host_grab_rgba(vesk_host *host, int32_t width, int32_t height,
                         uint8_t *out) noexcept {
  vesk_host_base *base = vesk_host_base_of(host);
  if (base == nullptr || base->container_mode || out == nullptr || width <= 0 ||
      height <= 0 || base->destroyed.load() != 0)
    return false;
  vesk_host_retain(host);
  bool result = vesk_host_requests_grab(&base->requests, width, height, out);
  vesk_host_release(host);
  return result;
}

bool vesk_host_get_raw_handle(vesk_host *host, vesk_raw_handle *out) noexcept {
  vesk_host_base *base = vesk_host_base_of(host);
  if (base == nullptr || out == nullptr || base->destroyed.load() != 0)
    return false;
  *out = {};
  vesk_host_fill_raw_handle(host, out);
  return true;
}

void vesk_host_set_cursor(vesk_host *host, int32_t code) noexcept {
  vesk_host_base *base = vesk_host_base_of(host);
  if (base == nullptr || base->destroyed.load() != 0)
    return;
  if (base->cursor.exchange(code) == code)
    return;
  vesk_host_show_cursor(host, code);
}
