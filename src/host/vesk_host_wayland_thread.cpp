// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland host's render thread: it alone attaches the GPU context and
// the EGL surface on the host's wl_egl_window, sizes, scales and crops the
// surface before a frame, and draws; each swap commits the desynchronised
// subsurface, so frames show without waiting for GTK.  It reads no
// Wayland events (Mesa's own queue serves its swaps) and makes no round
// trips.

#include <wayland-client.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>

#include "core/vesk_dispatch.h"
#include "host/vesk_host_surface.h"
#include "host/vesk_host_wayland.h"

namespace {

vesk_gpu_display g_display;
std::once_flag g_display_once;

bool connection_broken(void *native) noexcept {
  return wl_display_get_error(static_cast<wl_display *>(native)) != 0;
}

bool start_up(vesk_host *base, bool *attached) noexcept {
  auto *host = static_cast<vesk_wl_host *>(base);
  vesk_surface *surface = host->surface;
  const vesk_gpu_display *display = vesk_wl_gpu_display();
  *attached = display != nullptr && vesk_gpu_device_init(display);
  if (*attached) {
    vesk_gpu_window window = {host->egl_window, 0, nullptr, nullptr, nullptr, nullptr};
    *attached = vesk_gpu_thread_attach(&window, &surface->gpu_context);
  }
  if (*attached)
    vesk_host_register_exit_handler();
  return vesk_host_thread_ready(host, *attached);
}

// Frames drawn uncropped at most, in one pass, while the EGL surface has
// not taken a new size yet.
constexpr int32_t k_resize_frames = 4;

struct wl_draw {
  vesk_wl_host *host;
  int32_t buffer_width, buffer_height; // as last sized
  // The crop waits until the EGL surface reports the size it is for.
  bool crop_pending;
  vesk_wl_view view;
};

// A broken connection is Emacs's too: it is about to go, draw nothing.
bool may_draw(void *user) noexcept {
  auto *d = static_cast<wl_draw *>(user);
  return !connection_broken(vesk_wl_display()) && d->host->stop.load() == 0;
}

bool draw_once(vesk_wl_host *host, int32_t width, int32_t height) noexcept {
  if (host->stop.load() != 0 || !vesk_core_render_surface(host->surface, width, height))
    return false;
  host->surface->frame_count.fetch_add(1);
  return true;
}

bool egl_sized(const vesk_surface *surface, int32_t width, int32_t height) noexcept {
  const vesk_gpu_context &gpu = surface->gpu_context;
  EGLint w = 0, h = 0;
  return eglQuerySurface(gpu.device, gpu.swap_chain, EGL_WIDTH, &w) &&
         eglQuerySurface(gpu.device, gpu.swap_chain, EGL_HEIGHT, &h) && w == width &&
         h == height;
}

// Mesa's EGL surface takes a new wl_egl_window size only a frame or two
// after the resize (measured with its software path), and a crop larger
// than the buffer it is committed with is a protocol error that would
// close Emacs's connection: until the surface reports the new size the
// frames go out uncropped, the provider measuring its drawable again
// after each.
void draw(void *user, int32_t width, int32_t height, bool) noexcept {
  auto *d = static_cast<wl_draw *>(user);
  vesk_wl_host *host = d->host;
  if (vesk_wl_take_shape(host, &d->view)) {
    if (d->view.buffer_width != d->buffer_width || d->view.buffer_height != d->buffer_height) {
      d->buffer_width = d->view.buffer_width;
      d->buffer_height = d->view.buffer_height;
      vesk_wl_uncrop(host);
      d->crop_pending = true;
    } else if (!d->crop_pending) {
      vesk_wl_crop(host, &d->view);
    }
  }
  for (int32_t i = 0; d->crop_pending && i <= k_resize_frames; i++) {
    if (egl_sized(host->surface, d->buffer_width, d->buffer_height)) {
      vesk_wl_crop(host, &d->view);
      d->crop_pending = false;
    } else if (i < k_resize_frames) {
      draw_once(host, width, height);
      vesk_core_resize_surface(host->surface, width, height,
                               vesk_host_requests_scale(&host->requests));
    }
  }
  draw_once(host, width, height);
}

void render_loop(vesk_host *base) noexcept {
  auto *host = static_cast<vesk_wl_host *>(base);
  wl_draw d = {host, 0, 0, false, {}};
  vesk_host_pthread_loop(host, may_draw, draw, &d);
}

void make_display() noexcept {
  g_display = {EGL_PLATFORM_WAYLAND_KHR, vesk_wl_display(), 0, connection_broken};
}

} // namespace

const vesk_gpu_display *vesk_wl_gpu_display() noexcept {
  if (!vesk_wl_connect())
    return nullptr;
  std::call_once(g_display_once, make_display);
  return &g_display;
}

void *vesk_wl_render_thread(void *arg) noexcept {
  vesk_host_pthread_body(static_cast<vesk_host *>(arg), start_up, render_loop);
  return nullptr;
}
