// SPDX-License-Identifier: GPL-3.0-or-later
// The host double: creation calls the provider's create on this thread,
// as container mode does, and grab and run-on-GPU run inline.

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/vesk_dispatch.h"
#include "host_double.h"

host_double_state g_host_double;

// The owner's reference and one for each caller that retains it.
struct vesk_host {
  vesk_surface *surface;
  std::atomic<int32_t> refs;
};

void host_double_reset() noexcept { g_host_double = host_double_state(); }

bool vesk_host_platform_available(void) noexcept { return g_host_double.platform_available; }

bool vesk_host_native_container_available(void) noexcept {
  return g_host_double.container_available;
}

void vesk_host_get_caps(vesk_host_caps *caps) noexcept {
  if (caps != nullptr)
    *caps = {2, "test", "none", "none", 0, 1, 0, 1};
}

vesk_host *vesk_host_create(vesk_surface *surface) noexcept {
  g_host_double.creates++;
  if (surface == nullptr || g_host_double.create_fails)
    return nullptr;
  auto *host = new (std::nothrow) vesk_host{surface, 1};
  if (host == nullptr)
    return nullptr;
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

bool vesk_host_configure(vesk_host *host, uint64_t hint, const char *, double,
                         double, const vesk_surface_config *config) noexcept {
  if (host == nullptr || config == nullptr)
    return false;
  g_host_double.configures++;
  g_host_double.last_hint = hint;
  g_host_double.last_config = *config;
  return true;
}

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
    delete host;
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
  *out = {VESK_RAW_X11, 0, 42, nullptr};
  return true;
}

void vesk_host_set_cursor(vesk_host *host, int32_t code) noexcept {
  if (host != nullptr)
    g_host_double.cursor = code;
}

void vesk_host_destroy(vesk_host *host) noexcept {
  if (host == nullptr)
    return;
  g_host_double.destroys++;
  vesk_core_destroy_provider_state(host->surface);
  vesk_core_destroy_blitter(host->surface);
  vesk_host_release(host);
}
