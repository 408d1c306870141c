// SPDX-License-Identifier: GPL-3.0-or-later
// The render-side operations every surface's render thread goes through:
// the provider first, the staged pixels through the pixel blitter when the
// provider cannot; and the provider state's life on the thread that owns
// it (swap, destroy) against on_event hooks from any thread.  The surface
// lock is held just to exchange staged buffers and read sizes and the
// clear colour, the hook lock just to read or replace the provider.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/vesk_dispatch.h"
#include "host/vesk_host.h"

namespace {

vesk_pixel_blitter g_blitter;
vesk_text_measurer g_text_measurer;
// The surface whose provider render runs on this thread, if any.
thread_local const vesk_surface *t_rendering;

// The on_event hooks running on this thread, innermost first, so that an
// event a hook pushes to a surface whose hook it is already inside is
// queued without calling that hook again.
struct hook_frame {
  const vesk_surface *surface;
  const hook_frame *outer;
};
thread_local const hook_frame *t_hooks;

bool inside_hook(const vesk_surface *surface) noexcept {
  for (const hook_frame *f = t_hooks; f != nullptr; f = f->outer)
    if (f->surface == surface)
      return true;
  return false;
}

// How long the owner of a provider state waits for on_event hooks to
// leave it before giving up.
std::atomic<int32_t> g_hook_wait_ms{VESK_HOST_REQUEST_MS};

bool has_state(const vesk_surface *surface) noexcept {
  return surface->provider != nullptr && surface->provider_state != nullptr;
}

// Make the blitter object on first need, sized to the drawable.
bool ensure_blitter(vesk_surface *surface) noexcept {
  if (surface->blitter != nullptr)
    return true;
  surface->blitter = g_blitter.create(&surface->gpu_context);
  if (surface->blitter == nullptr)
    return false;
  int32_t width, height;
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    width = surface->width;
    height = surface->height;
  }
  if (width > 0 && height > 0 && g_blitter.resize != nullptr)
    g_blitter.resize(surface->blitter, width, height);
  return true;
}

} // namespace

void vesk_core_set_pixel_blitter(const vesk_pixel_blitter *table) noexcept {
  g_blitter = table != nullptr ? *table : vesk_pixel_blitter{};
}

void vesk_core_set_text_measurer(vesk_text_measurer fn) noexcept {
  g_text_measurer = fn;
}

vesk_text_measurer vesk_core_text_measurer() noexcept { return g_text_measurer; }

bool vesk_core_needs_redraw(vesk_surface *surface) noexcept {
  if (surface == nullptr || vesk_surface_is_destroyed(surface))
    return false;
  if (!has_state(surface) || surface->provider->needs_redraw == nullptr)
    return true;
  return surface->provider->needs_redraw(surface->provider_state);
}

void vesk_core_resize_surface(vesk_surface *surface, int32_t width,
                              int32_t height, double scale) noexcept {
  if (surface == nullptr || width <= 0 || height <= 0)
    return;
  if (has_state(surface) && surface->provider->resize != nullptr)
    surface->provider->resize(surface->provider_state, width, height, scale);
  if (surface->blitter != nullptr && g_blitter.resize != nullptr)
    g_blitter.resize(surface->blitter, width, height);
}

bool vesk_sync_staged_to_blitter(vesk_surface *surface,
                                 vesk_clear_color *clear) noexcept {
  if (g_blitter.create == nullptr || g_blitter.upload == nullptr ||
      g_blitter.render == nullptr)
    return false;
  uint64_t seq;
  int32_t width, height;
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    const vesk_surface_config &c = surface->config;
    *clear = {c.bg_r, c.bg_g, c.bg_b, c.transparent ? 0.0f : c.bg_a};
    if (surface->staged_seq == 0 || surface->staged_width <= 0 ||
        surface->staged_height <= 0)
      return surface->blitter != nullptr;
    seq = surface->staged_seq;
    width = surface->staged_width;
    height = surface->staged_height;
    if (seq == surface->blitter_seq) {
      width = 0; // already uploaded
    } else if (seq != surface->staged_back_seq) {
      // The front holds the newest frame only until it moves to the back:
      // once it has, the front is empty or older, and a remade blitter
      // takes the frame from the back again.
      std::swap(surface->staged_front, surface->staged_back);
      surface->staged_back_seq = seq;
    }
  }
  if (!ensure_blitter(surface))
    return false;
  if (width > 0 && surface->staged_back.data != nullptr) {
    g_blitter.upload(surface->blitter, surface->staged_back.data, width, height);
    surface->blitter_seq = seq;
  }
  return true;
}

bool vesk_core_render_surface(vesk_surface *surface, int32_t width,
                              int32_t height) noexcept {
  if (surface == nullptr || width <= 0 || height <= 0)
    return false;
  if (has_state(surface) && surface->provider->render != nullptr) {
    surface->in_provider_render.store(1);
    t_rendering = surface;
    bool drawn = surface->provider->render(surface->provider_state, width,
                                           height, true);
    t_rendering = nullptr;
    surface->in_provider_render.store(0);
    if (drawn)
      return true;
  }
  vesk_clear_color clear;
  if (!vesk_sync_staged_to_blitter(surface, &clear))
    return false;
  return g_blitter.render(surface->blitter, width, height, &clear);
}

bool vesk_core_grab_rgba(vesk_surface *surface, int32_t width, int32_t height,
                         uint8_t *out) noexcept {
  if (surface == nullptr || out == nullptr || width <= 0 || height <= 0)
    return false;
  if (has_state(surface) && surface->provider->grab_rgba != nullptr &&
      surface->provider->grab_rgba(surface->provider_state, width, height, out))
    return true;
  if (g_blitter.grab == nullptr)
    return false;
  vesk_clear_color clear;
  if (!vesk_sync_staged_to_blitter(surface, &clear))
    return false;
  return g_blitter.grab(surface->blitter, width, height, &clear, out);
}

bool vesk_core_in_own_render(const vesk_surface *surface) noexcept {
  return surface->in_provider_render.load() != 0 && t_rendering == surface;
}

void vesk_core_run_event_hook(vesk_surface *surface,
                              const vesk_event *event) noexcept {
  if (inside_hook(surface))
    return;
  const vesk_provider_vtable *provider;
  void *state;
  {
    std::lock_guard<std::mutex> hold(surface->hook_lock);
    provider = surface->provider;
    state = surface->provider_state;
    if (provider == nullptr || provider->on_event == nullptr || state == nullptr)
      return;
    surface->hooks_inside++;
  }
  const hook_frame frame = {surface, t_hooks};
  t_hooks = &frame;
  provider->on_event(state, event);
  t_hooks = frame.outer;
  std::lock_guard<std::mutex> hold(surface->hook_lock);
  if (--surface->hooks_inside == 0)
    surface->hook_cv.notify_all();
}

void vesk_core_set_hook_wait_ms(int32_t ms) noexcept { g_hook_wait_ms.store(ms); }

namespace {

// Take the provider state away from the hooks, wait a bounded time for
// those inside it to leave, and destroy it; true when it is gone.  A hook
// that stays inside still uses the state, so it is never freed under it:
// with `keep` the state goes back to the hooks and the provider carries on
// (false); without, it is left to leak.  The hook's caller holds the
// surface, so the hook still finds the surface when it returns.
bool retire_provider_state(vesk_surface *surface, bool keep) noexcept {
  const vesk_provider_vtable *provider;
  void *state;
  {
    // From here on hooks find no state, and a destroy that pushes events
    // of its own queues them without reaching the hook.
    std::lock_guard<std::mutex> hold(surface->hook_lock);
    provider = surface->provider;
    state = surface->provider_state;
    surface->provider_state = nullptr;
  }
  if (state == nullptr)
    return true;
  vesk_host *host;
  {
    std::shared_lock<std::shared_mutex> hold(surface->host_guard);
    host = surface->host;
  }
  // A hook still inside, or a provider thread the destroy joins, may be
  // waiting in run_on_gpu for this very thread: it answers false instead.
  vesk_host_refuse_requests(host, true);
  bool left;
  {
    std::unique_lock<std::mutex> hold(surface->hook_lock);
    left = surface->hook_cv.wait_for(
        hold, std::chrono::milliseconds(g_hook_wait_ms.load()),
        [surface] { return surface->hooks_inside == 0; });
    if (!left && keep)
      surface->provider_state = state;
  }
  if (left && provider != nullptr && provider->destroy != nullptr)
    provider->destroy(state);
  vesk_host_refuse_requests(host, false);
  return left;
}

} // namespace

void vesk_core_destroy_provider_state(vesk_surface *surface) noexcept {
  retire_provider_state(surface, false);
}

bool vesk_core_swap_provider(vesk_surface *surface,
                             const vesk_provider_vtable *provider,
                             char **options) noexcept {
  if (!retire_provider_state(surface, true))
    return false;
  vesk_core_destroy_blitter(surface);
  std::free(surface->options);
  surface->options = *options;
  *options = nullptr;
  {
    std::lock_guard<std::mutex> hold(surface->hook_lock);
    surface->provider = provider;
  }

  bool ok = true;
  if (provider->create != nullptr) {
    // Made outside the hook lock: create may push events of its own.
    void *state = provider->create(surface, vesk_get_host_api(),
                                   &surface->gpu_context, surface->options);
    std::lock_guard<std::mutex> hold(surface->hook_lock);
    surface->provider_state = state;
    ok = state != nullptr;
  }
  if (ok && provider->resize != nullptr) {
    int32_t width, height;
    double scale;
    {
      std::lock_guard<std::mutex> hold(surface->lock);
      width = surface->width;
      height = surface->height;
      scale = surface->scale;
    }
    if (width > 0 && height > 0)
      provider->resize(surface->provider_state, width, height, scale);
  }
  return ok;
}

void vesk_core_destroy_blitter(vesk_surface *surface) noexcept {
  if (surface == nullptr || surface->blitter == nullptr)
    return;
  if (g_blitter.destroy != nullptr)
    g_blitter.destroy(surface->blitter);
  surface->blitter = nullptr;
  surface->blitter_seq = 0;
}
