// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 host object: its table of host operations (the shared ones are
// in vesk_host_base.cpp) and the input thread's lookup of hosts by window.
// Everything runs on the Emacs main thread, except that the raw handle may
// also be asked for from provider threads, and the input lookup from the
// input thread.  Window work is in vesk_host_x11_window.cpp, the render
// thread in vesk_host_x11_thread.cpp, input in vesk_host_x11_input.cpp, the
// GPU's display and image puts in vesk_host_x11_gpu.cpp.

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vesk_dispatch.h"
#include "core/vesk_failure.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_host_surface.h"
#include "host/vesk_host_x11.h"

namespace {

bool spawn(vesk_host *h) noexcept {
  return vesk_host_pthread_spawn(&static_cast<vesk_x11_host *>(h)->render,
                                 vesk_x11_render_thread, h);
}

bool start_thread(vesk_host *host) noexcept {
  if (!vesk_host_thread_start(host, spawn))
    return false;
  vesk_x11_input_start();
  return true;
}

// The host's X connection is up; false with the cause recorded.
bool x_connected() noexcept {
  if (vesk_x11_connection() != nullptr)
    return true;
  const char *display = std::getenv("DISPLAY");
  vesk_failure_note("Cannot connect to the X display \"%s\"", display ? display : "");
  return false;
}

// Any frame window of this process, or false with the cause recorded.
bool find_any_frame(vesk_x11_frame *frame) noexcept {
  if (!x_connected())
    return false;
  if (vesk_x11_find_frame(0, nullptr, 0, 0, frame))
    return true;
  vesk_failure_note("No X window of this Emacs (process %d) to lay surfaces over",
                    static_cast<int>(getpid()));
  return false;
}

void mark_dead(vesk_x11_host *host) noexcept {
  host->window_dead.store(1);
  host->visible.store(0);
  if (!host->container_mode)
    vesk_host_requests_wake(&host->requests);
}

// A container's own windows may hold the focus, set by its provider with
// a revert rule of its own: hand it to the frame window explicitly.  A
// GPU surface got it from the input thread, which lets it revert to the
// parent, the frame window.
void restore_frame_focus(vesk_x11_host *host) noexcept {
  if (host->container_mode && host->window != 0 && vesk_x11_holds_focus(host->window))
    vesk_x11_focus(vesk_x11_connection(), host->frame_window.load(), 0);
}

bool hide(vesk_x11_host *host) noexcept {
  host->visible.store(0);
  restore_frame_focus(host);
  // Unmapping an unmapped window is harmless and still tells whether the
  // window lives.
  if (!vesk_x11_unmap(host->window)) {
    if (!vesk_x11_window_alive(host->window))
      mark_dead(host);
    return false;
  }
  if (!host->container_mode)
    vesk_host_requests_wake(&host->requests);
  return true;
}


vesk_x11_host *x11(vesk_host *host) noexcept { return static_cast<vesk_x11_host *>(host); }

void x11_free(vesk_host *h) noexcept {
  vesk_x11_host *host = x11(h);
  if (host->provider_connection != nullptr)
    xcb_disconnect(host->provider_connection);
  vesk_x11_gpu_forget(host);
  host->~vesk_x11_host();
  std::free(host);
}

void x11_fill_raw_handle(vesk_host *h, vesk_raw_handle *out) noexcept {
  vesk_x11_host *host = x11(h);
  out->kind = VESK_RAW_X11;
  out->window = host->window;
  out->connection = host->container_mode ? host->provider_connection : vesk_x11_connection();
}

// X shows a window's cursor attribute as soon as it changes, pointer over
// the window or not.
void x11_show_cursor(vesk_host *h, int32_t code) noexcept {
  vesk_x11_host *host = x11(h);
  if (!host->container_mode && host->window != 0 && host->window_dead.load() == 0)
    vesk_x11_set_window_cursor(host->window, code);
}

bool window_matches(const vesk_host *host, const void *window) noexcept {
  return host->ops == &vesk_x11_host_ops &&
         static_cast<const vesk_x11_host *>(host)->window ==
             *static_cast<const uint32_t *>(window);
}

// Emacs's X display is the one X11 hosts serve, also for a pure-GTK Emacs
// on X; the Wayland host, asked before this one, takes Wayland displays.
bool x11_serves() noexcept { return true; }

bool x11_gpu_usable() noexcept {
  if (!x_connected())
    return false;
  const vesk_gpu_display *display = vesk_x11_gpu_display();
  return display != nullptr && vesk_gpu_device_init(display);
}

bool x11_any_frame() noexcept {
  vesk_x11_frame frame;
  return find_any_frame(&frame);
}

vesk_host_caps x11_caps() noexcept {
  if (const vesk_gpu_display *display = vesk_x11_gpu_display())
    vesk_gpu_device_init(display);
  return {.code = VESK_RAW_X11, .platform = "gnu/linux", .display = "x",
          .gpu_api = "opengl", .transparent = 0, .region_mask = 1, .gestures = 0,
          .capture_keys = 1};
}

vesk_host *x11_create(vesk_surface *surface) noexcept {
  bool container = surface->container_mode != 0;
  if (!container && !x11_gpu_usable())
    return nullptr;
  vesk_x11_frame frame;
  if (!find_any_frame(&frame))
    return nullptr;
  void *mem = std::calloc(1, sizeof(vesk_x11_host));
  if (mem == nullptr) {
    vesk_failure_note("Out of memory for the host of a surface");
    return nullptr;
  }
  auto *host = new (mem) vesk_x11_host();
  vesk_host_base_init(host, &vesk_x11_host_ops, surface);
  host->frame_window = frame.window;
  // The window exists before the host is listed: the input thread reads
  // it under the registry lock.
  host->window = vesk_x11_create_window(frame.window, !container);
  if (container) {
    host->provider_connection = vesk_x11_connect();
    if (host->provider_connection == nullptr)
      vesk_failure_note("Cannot open the X connection a container's provider draws on");
  }
  vesk_host_registry_add(host);
  vesk_host_set_surface_host(surface, host);
  bool made = host->window != 0 && (!container || host->provider_connection != nullptr);
  return vesk_host_create_finish(host, made, start_thread);
}

bool x11_configure(vesk_host *base, uint64_t window_hint, const char *frame_title,
                   double frame_width, double frame_height,
                   const vesk_surface_config *config) noexcept {
  vesk_x11_host *host = x11(base);
  if (host->window == 0 ||
      host->destroyed.load() != 0 || host->window_dead.load() != 0)
    return false;
  host->continuous.store(config->continuous);
  host->max_fps.store(config->max_fps);
  // A container's provider takes its own input from the window.
  if (!host->container_mode) {
    host->pointer_input.store(config->input_enabled != 0 ? 1 : 0);
    host->key_capture.store(config->focus_mode == 1 ? 1 : 0);
    vesk_x11_input_select(host);
  }

  // Whether anything shows is judged in frame pixels, before any scale.
  vesk_host_layout layout;
  if (!vesk_host_layout_config(config, 1.0, 1.0, &layout))
    return hide(host);

  vesk_x11_frame frame;
  if (!vesk_x11_find_frame(window_hint, frame_title, frame_width, frame_height, &frame)) {
    // Most likely the frame went away, taking the surface window with it.
    if (!vesk_x11_window_alive(host->window))
      mark_dead(host);
    return false;
  }
  if (frame.window != host->frame_window) {
    if (!vesk_x11_reparent(host->window, frame.window)) {
      if (!vesk_x11_window_alive(host->window))
        mark_dead(host);
      return false;
    }
    host->frame_window = frame.window;
  }

  double sx, sy;
  vesk_host_frame_scale(frame.width, frame.height, frame_width, frame_height,
                       vesk_x11_dpi_scale(), &sx, &sy);
  vesk_host_layout_config(config, sx, sy, &layout);
  const int32_t w = layout.window.width, h = layout.window.height;
  vesk_host_requests_set_size(&host->requests, w, h, sx);
  bool dead = false;
  bool input = host->container_mode || config->input_enabled != 0;
  if (!vesk_x11_place(host->window, &layout, input, &dead)) {
    if (dead)
      mark_dead(host);
    return false;
  }
  host->visible.store(1);
  if (!host->container_mode && host->placed.exchange(1) == 0)
    vesk_x11_input_select(host);

  vesk_host_placed(host, w, h, sx);
  return true;
}

void x11_destroy(vesk_host *h) noexcept {
  vesk_x11_host *host = x11(h);
  vesk_x11_input_forget(host);
  // Before the provider destroys windows of its own that may hold it.
  restore_frame_focus(host);
  vesk_surface *surface = host->surface;
  if (host->container_mode)
    vesk_core_destroy_provider_state(surface);
  vesk_host_pthread_end(host, &host->render);
  vesk_x11_destroy_window(host->window);
  vesk_host_release(host);
}

void x11_join_thread(vesk_host *h) noexcept { vesk_host_pthread_join(&x11(h)->render); }

} // namespace

const vesk_host_ops vesk_x11_host_ops = {
    .name = "x11",
    .containers = true,
    .serves = x11_serves,
    .gpu_usable = x11_gpu_usable,
    .any_frame = x11_any_frame,
    .caps = x11_caps,
    .create = x11_create,
    .configure = x11_configure,
    .destroy = x11_destroy,
    .free = x11_free,
    .fill_raw_handle = x11_fill_raw_handle,
    .show_cursor = x11_show_cursor,
    .stop_at_exit = vesk_x11_input_stop,
    .join_thread = x11_join_thread,
};

vesk_x11_host *vesk_x11_host_for_input(uint32_t window) noexcept {
  if (window == 0)
    return nullptr;
  return static_cast<vesk_x11_host *>(vesk_host_registry_find(window_matches, &window));
}

void vesk_x11_host_input_done(vesk_x11_host *host) noexcept { vesk_host_registry_done(host); }
