// SPDX-License-Identifier: GPL-3.0-or-later
// Surface lifetime (references, teardown, the handle finalizer), the
// staged-pixel store and the host API entries that act on a surface.
// Retain, release and the host API entries may run on any thread; the
// surface lock is held only to copy or exchange, never across a call into
// the host, a provider or the blitter.

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vesk_dispatch.h"
#include "core/vesk_pixel_formats.h"
#include "host/vesk_host.h"
#include "host/vesk_platform.h"
#include "module/vesk_events.h"
#include "module/vesk_surface.h"

vesk_surface *vesk_surface_alloc(const vesk_provider_vtable *provider) noexcept {
  void *mem = std::calloc(1, sizeof(vesk_surface));
  if (mem == nullptr)
    return nullptr;
  auto *surface = new (mem) vesk_surface();
  surface->provider = provider;
  surface->container_mode = provider->render == nullptr;
  surface->refcount.store(1);
  surface->scale = 1.0;
  surface->config.max_fps = 60.0;
  surface->config.bg_a = 1.0f;
  return surface;
}

void vesk_surface_retain(vesk_surface *surface) noexcept {
  if (surface != nullptr)
    surface->refcount.fetch_add(1, std::memory_order_relaxed);
}

void vesk_surface_release(vesk_surface *surface) noexcept {
  if (surface == nullptr ||
      surface->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  vesk_events_free_all(surface);
  std::free(surface->options);
  std::free(surface->staged_front.data);
  std::free(surface->staged_spare.data);
  std::free(surface->staged_back.data);
  surface->~vesk_surface();
  std::free(surface);
}

void vesk_surface_teardown(vesk_surface *surface) noexcept {
  if (surface == nullptr || surface->destroyed.exchange(1) == 1)
    return;
  vesk_host *host;
  {
    std::unique_lock<std::shared_mutex> hold(surface->host_guard);
    host = surface->host;
    surface->host = nullptr;
  }
  // The host stops the render thread, which destroys the provider state
  // and the blitter on its way out.
  vesk_host_destroy(host);
  vesk_release_free_memory();
}

void vesk_surface_finalizer(void *ptr) noexcept {
  auto *surface = static_cast<vesk_surface *>(ptr);
  vesk_surface_teardown(surface);
  vesk_surface_release(surface);
}

bool vesk_surface_is_destroyed(const vesk_surface *surface) noexcept {
  return surface->destroyed.load() != 0;
}

namespace {

bool live(const vesk_surface *surface) noexcept {
  return surface != nullptr && !vesk_surface_is_destroyed(surface);
}

} // namespace

bool abi_upload_pixels(vesk_surface *surface, const uint8_t *src,
                       int32_t width, int32_t height, int32_t stride,
                       int32_t format) noexcept {
  if (surface == nullptr || src == nullptr || width < 1 || height < 1 ||
      width > VESK_STAGE_MAX_SIDE || height > VESK_STAGE_MAX_SIDE)
    return false;
  int64_t row_bytes = static_cast<int64_t>(width) * vesk_format_stride_bpp(format);
  if (stride > 0 && stride < row_bytes)
    return false;
  int64_t src_stride = stride > 0 ? stride : row_bytes;
  size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;

  vesk_buffer spare;
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    spare = surface->staged_spare;
    surface->staged_spare = {};
  }
  if (!vesk_buffer_grow(&spare, needed)) {
    bool keep;
    {
      std::lock_guard<std::mutex> hold(surface->lock);
      keep = surface->staged_spare.data == nullptr;
      if (keep)
        surface->staged_spare = spare;
    }
    if (!keep)
      std::free(spare.data);
    return false;
  }
  vesk_convert_to_rgba(spare.data, src, width, height, src_stride, format);

  uint8_t *drop = nullptr;
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    vesk_buffer old_front = surface->staged_front;
    surface->staged_front = spare;
    surface->staged_width = width;
    surface->staged_height = height;
    surface->staged_seq++;
    if (surface->staged_spare.data == nullptr)
      surface->staged_spare = old_front;
    else
      drop = old_front.data;
  }
  std::free(drop);
  // Inside the provider's own render the frame is about to be drawn anyway;
  // a provider thread uploading meanwhile still needs the next frame.
  if (!vesk_core_in_own_render(surface))
    abi_request_redraw(surface);
  return true;
}

void abi_request_redraw(vesk_surface *surface) noexcept {
  if (!live(surface))
    return;
  std::shared_lock<std::shared_mutex> hold(surface->host_guard);
  vesk_host_request_redraw(surface->host);
}

void abi_report_presented(vesk_surface *surface) noexcept {
  if (surface != nullptr)
    surface->frame_count.fetch_add(1);
}

bool abi_get_raw_handle(vesk_surface *surface, vesk_raw_handle *out) noexcept {
  if (surface == nullptr || out == nullptr)
    return false;
  std::shared_lock<std::shared_mutex> hold(surface->host_guard);
  return surface->host != nullptr &&
         vesk_host_get_raw_handle(surface->host, out);
}

bool abi_run_on_gpu(vesk_surface *surface, bool (*fn)(void *user),
                    void *user) noexcept {
  if (!live(surface) || fn == nullptr)
    return false;
  vesk_host *host;
  {
    std::shared_lock<std::shared_mutex> hold(surface->host_guard);
    host = surface->host;
    if (host == nullptr)
      return false;
    vesk_host_retain(host);
  }
  // The wait holds the host, not the guard: teardown goes ahead meanwhile
  // and the host answers false once it is destroyed.
  bool result = vesk_host_run_on_gpu(host, fn, user);
  vesk_host_release(host);
  return result;
}

void abi_get_surface_state(vesk_surface *surface, vesk_surface_state *out) noexcept {
  if (out == nullptr)
    return;
  *out = {};
  out->scale = 1.0;
  if (surface == nullptr)
    return;
  std::lock_guard<std::mutex> hold(surface->lock);
  out->bg_r = surface->config.bg_r;
  out->bg_g = surface->config.bg_g;
  out->bg_b = surface->config.bg_b;
  out->bg_a = surface->config.bg_a;
  if (surface->scale > 0)
    out->scale = surface->scale;
  out->width = surface->width;
  out->height = surface->height;
  out->transparent = surface->config.transparent;
}
