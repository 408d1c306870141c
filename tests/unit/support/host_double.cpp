// SPDX-License-Identifier: GPL-3.0-or-later
// The host double: a host table whose creation calls the provider's
// create on this thread, as container mode does; grab and run-on-GPU run
// inline.

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/vesk_dispatch.h"
#include "host/vesk_host_base.h"
#include "host_double.h"

host_double_state g_host_double;

void host_double_reset() noexcept { g_host_double = host_double_state(); }

namespace {

bool double_serves() noexcept { return true; }

bool double_gpu_usable() noexcept { return g_host_double.platform_available; }

bool double_any_frame() noexcept { return g_host_double.container_available; }

vesk_host_caps double_caps() noexcept { return {2, "test", "none", "none", 0, 1, 0, 1}; }

vesk_host *double_create(vesk_surface *surface) noexcept {
  g_host_double.creates++;
  if (g_host_double.create_fails)
    return nullptr;
  auto *host = new (std::nothrow) vesk_host();
  if (host == nullptr)
    return nullptr;
  host->ops = vesk_host_table[0];
  host->surface = surface;
  host->refs.store(1);
  surface->host = host;
  if (surface->provider->create != nullptr) {
    surface->provider_state = surface->provider->create(
        surface, vesk_get_host_api(), &surface->gpu_context, surface->options);
    if (surface->provider_state == nullptr) {
      surface->host = nullptr;
      delete host;
      return nullptr;
    }
  }
  return host;
}

bool double_configure(vesk_host *, uint64_t hint, const char *, double, double,
                      const vesk_surface_config *config) noexcept {
  g_host_double.configures++;
  g_host_double.last_hint = hint;
  g_host_double.last_config = *config;
  return true;
}

void double_destroy(vesk_host *host) noexcept {
  g_host_double.destroys++;
  vesk_core_destroy_provider_state(host->surface);
  vesk_core_destroy_blitter(host->surface);
  vesk_host_release(host);
}

void double_free(vesk_host *host) noexcept { delete host; }

void double_fill_raw_handle(vesk_host *, vesk_raw_handle *out) noexcept {
  *out = {VESK_RAW_X11, 0, 42, nullptr};
}

void double_show_cursor(vesk_host *, int32_t code) noexcept { g_host_double.cursor = code; }

void double_join_thread(vesk_host *) noexcept {}

const vesk_host_ops k_double_ops = {
    .name = "double",
    .containers = true,
    .serves = double_serves,
    .gpu_usable = double_gpu_usable,
    .any_frame = double_any_frame,
    .caps = double_caps,
    .create = double_create,
    .configure = double_configure,
    .destroy = double_destroy,
    .free = double_free,
    .fill_raw_handle = double_fill_raw_handle,
    .show_cursor = double_show_cursor,
    .stop_at_exit = nullptr,
    .join_thread = double_join_thread,
};

} // namespace

const vesk_host_ops *const vesk_host_table[] = {&k_double_ops};
const int32_t vesk_host_table_count = 1;

// Providers may ask for redraws from threads of their own.
std::mutex g_redraws_lock;

void vesk_host_request_redraw(vesk_host *host) noexcept {
  std::lock_guard<std::mutex> hold(g_redraws_lock);
  if (host != nullptr)
    g_host_double.redraws++;
}

void vesk_host_retain(vesk_host *host) noexcept { host->refs.fetch_add(1); }

void vesk_host_release(vesk_host *host) noexcept {
  if (host->refs.fetch_sub(1) == 1)
    host->ops->free(host);
}

void vesk_host_refuse_requests(vesk_host *, bool) noexcept {}

bool vesk_host_run_on_gpu(vesk_host *host, bool (*fn)(void *), void *user) noexcept {
  return host != nullptr && fn != nullptr && fn(user);
}

bool vesk_host_grab_rgba(vesk_host *host, int32_t width, int32_t height,
                         uint8_t *out) noexcept {
  return host != nullptr && vesk_core_grab_rgba(host->surface, width, height, out);
}

bool vesk_host_get_raw_handle(vesk_host *host, vesk_raw_handle *out) noexcept {
  if (host == nullptr || out == nullptr)
    return false;
  host->ops->fill_raw_handle(host, out);
  return true;
}

void vesk_host_set_cursor(vesk_host *host, int32_t code) noexcept {
  if (host != nullptr)
    host->ops->show_cursor(host, code);
}

void vesk_host_destroy(vesk_host *host) noexcept {
  if (host != nullptr)
    host->ops->destroy(host);
}
