// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland host object, for a pure-GTK Emacs on a Wayland display: its
// table of host operations (the shared ones are in vesk_host_base.cpp) and
// the input thread's lookup of hosts by surface.  A surface is a
// desynchronised subsurface of the frame's wl_surface, placed relative to
// the frame's EmacsFixed, cropped to its visible part (subsurfaces are not
// clipped by their parent) and taking input only where it shows and only
// while input is on.  Keys go to the toplevel on Wayland, so surfaces
// capture none, and a container has no window of its own to draw in.
// Everything runs on the Emacs main thread, except that the raw handle
// may also be asked for from provider threads, the input lookup comes
// from the input thread, and the last reference may be dropped by the
// render thread.

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vesk_failure.h"
#include "host/vesk_host_surface.h"
#include "host/vesk_host_wayland.h"

namespace {

vesk_wl_host *wl(vesk_host *host) noexcept { return static_cast<vesk_wl_host *>(host); }

bool spawn(vesk_host *h) noexcept {
  return vesk_host_pthread_spawn(&wl(h)->render, vesk_wl_render_thread, h);
}

bool start_thread(vesk_host *host) noexcept {
  if (!vesk_host_thread_start(host, spawn))
    return false;
  vesk_wl_input_start();
  return true;
}

bool hide(vesk_wl_host *host) noexcept {
  host->visible.store(0);
  vesk_wl_detach(host);
  vesk_host_requests_wake(&host->requests);
  return true;
}

bool surface_matches(const vesk_host *host, const void *surface) noexcept {
  return host->ops == &vesk_wl_host_ops &&
         static_cast<const vesk_wl_host *>(host)->surface_wl == surface;
}

bool wl_serves() noexcept { return vesk_wl_gdk_display() != nullptr; }

bool wl_gpu_usable() noexcept {
  const vesk_gpu_display *display = vesk_wl_gpu_display();
  return display != nullptr && vesk_gpu_device_init(display);
}

bool wl_any_frame() noexcept {
  vesk_wl_frame frame;
  return vesk_wl_find_frame(0, &frame);
}

vesk_host_caps wl_caps() noexcept {
  wl_gpu_usable();
  return {.code = VESK_RAW_WAYLAND, .platform = "gnu/linux", .display = "wayland",
          .gpu_api = "opengl", .transparent = 0, .region_mask = 0, .gestures = 0,
          .capture_keys = 0};
}

void wl_free(vesk_host *h) noexcept {
  vesk_wl_host *host = wl(h);
  vesk_wl_free_surface(host);
  host->~vesk_wl_host();
  std::free(host);
}

vesk_host *wl_create(vesk_surface *surface) noexcept {
  if (surface->container_mode != 0) {
    vesk_failure_note("Container surfaces need a window of their own, which Wayland "
                      "subsurfaces are not");
    return nullptr;
  }
  vesk_wl_frame frame;
  if (!wl_gpu_usable() || !vesk_wl_find_frame(0, &frame))
    return nullptr;
  void *mem = std::calloc(1, sizeof(vesk_wl_host));
  if (mem == nullptr) {
    vesk_failure_note("Out of memory for the host of a surface");
    return nullptr;
  }
  auto *host = new (mem) vesk_wl_host();
  vesk_host_base_init(host, &vesk_wl_host_ops, surface);
  host->parent = frame.surface;
  bool made = vesk_wl_make_surface(host);
  vesk_host_registry_add(host);
  vesk_host_set_surface_host(surface, host);
  return vesk_host_create_finish(host, made, start_thread);
}

bool wl_configure(vesk_host *base, uint64_t window_hint, const char *,
                  double frame_width, double frame_height,
                  const vesk_surface_config *config) noexcept {
  vesk_wl_host *host = wl(base);
  if (host->surface_wl == nullptr || host->destroyed.load() != 0)
    return false;
  host->continuous.store(config->continuous);
  host->max_fps.store(config->max_fps);
  host->pointer_input.store(config->input_enabled != 0 ? 1 : 0);

  vesk_host_layout layout;
  if (!vesk_host_layout_config(config, 1.0, 1.0, &layout))
    return hide(host);

  vesk_wl_frame frame;
  if (!vesk_wl_find_frame(window_hint, &frame)) {
    hide(host);
    return false;
  }
  // Another frame: a subsurface cannot change parents, so a new one is
  // made on the new frame.
  if (frame.surface != host->parent) {
    vesk_wl_detach(host);
    host->parent = frame.surface;
  }

  double sx, sy;
  vesk_host_frame_scale(frame.width * frame.scale, frame.height * frame.scale, frame_width,
                        frame_height, frame.scale, &sx, &sy);
  vesk_host_layout_config(config, sx, sy, &layout);
  vesk_wl_view view = vesk_wl_view_of(&layout, frame.scale, frame.offset_x, frame.offset_y,
                                      host->viewport != nullptr);
  {
    std::lock_guard<std::mutex> hold(host->lock);
    host->view = view;
    host->shape = layout;
    host->input = config->input_enabled != 0;
    host->shape_dirty = true;
  }
  vesk_host_requests_set_size(&host->requests, view.buffer_width, view.buffer_height, sx);
  bool moved = view.x != host->placed_x || view.y != host->placed_y;
  vesk_wl_move(host, view.x, view.y);
  if (host->subsurface == nullptr) {
    if (!vesk_wl_attach(host, host->parent))
      return false;
    moved = true;
  }
  // A subsurface's position applies with its parent's next commit.
  if (moved)
    vesk_wl_queue_draw(frame.fixed);
  host->visible.store(1);
  vesk_host_placed(host, view.buffer_width, view.buffer_height, sx);
  return true;
}

void wl_destroy(vesk_host *h) noexcept {
  vesk_wl_host *host = wl(h);
  vesk_wl_detach(host);
  vesk_host_pthread_end(host, &host->render);
  vesk_host_release(host);
}

void wl_fill_raw_handle(vesk_host *h, vesk_raw_handle *out) noexcept {
  vesk_wl_host *host = wl(h);
  out->kind = VESK_RAW_WAYLAND;
  out->window = reinterpret_cast<uintptr_t>(host->surface_wl);
  out->connection = vesk_wl_display();
}

// The pointer's image is set by the input thread, which holds the serial
// of the pointer's entry.
void wl_show_cursor(vesk_host *, int32_t) noexcept { vesk_wl_input_cursor_changed(); }

void wl_join_thread(vesk_host *h) noexcept { vesk_host_pthread_join(&wl(h)->render); }

} // namespace

const vesk_host_ops vesk_wl_host_ops = {
    .name = "wayland",
    .containers = false,
    .serves = wl_serves,
    .gpu_usable = wl_gpu_usable,
    .any_frame = wl_any_frame,
    .caps = wl_caps,
    .create = wl_create,
    .configure = wl_configure,
    .destroy = wl_destroy,
    .free = wl_free,
    .fill_raw_handle = wl_fill_raw_handle,
    .show_cursor = wl_show_cursor,
    .stop_at_exit = vesk_wl_input_stop,
    .join_thread = wl_join_thread,
};

vesk_wl_host *vesk_wl_host_for_input(const wl_surface *surface) noexcept {
  if (surface == nullptr)
    return nullptr;
  return static_cast<vesk_wl_host *>(vesk_host_registry_find(surface_matches, surface));
}

void vesk_wl_host_input_done(vesk_wl_host *host) noexcept { vesk_host_registry_done(host); }
