// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland host's objects on Emacs's connection: a registry binding of
// its own (compositor, subcompositor, viewporter, the first seat, its
// pointer and keyboard) on an event queue of its own, made once on the Emacs main
// thread with the only round trips the module makes; the surfaces, their
// subsurfaces, crops and input regions.  After start-up only the input
// thread dispatches the queue.  A protocol error would close the
// connection under Emacs, so every request here is one the compositor
// must accept: a pointer only on a seat that has one, a crop only inside
// the buffer last sized for it.

#include <dlfcn.h>
#include <wayland-client.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/vesk_failure.h"
#include "host/vesk_host_wayland.h"
#include "viewporter-client.h"

namespace {

// The versions the module speaks: buffer scale needs compositor 3.
constexpr uint32_t k_compositor_version = 3;
constexpr uint32_t k_seat_version = 1;

struct egl_syms {
  wl_egl_window *(*create)(wl_surface *surface, int width, int height);
  void (*resize)(wl_egl_window *window, int width, int height, int dx, int dy);
  void (*destroy)(wl_egl_window *window);
};

struct wl_globals {
  wl_display *display;
  wl_event_queue *queue;
  wl_registry *registry;
  wl_compositor *compositor;
  wl_subcompositor *subcompositor;
  wp_viewporter *viewporter;
  wl_shm *shm;
  wl_seat *seat;
  // Made by whichever thread dispatches the seat's capabilities.
  std::atomic<wl_pointer *> pointer;
  std::atomic<wl_keyboard *> keyboard;
  egl_syms egl;
  bool ok;
  vesk_failure_kept failure;
};

wl_globals g_wl;
std::once_flag g_wl_once;

// libwayland-egl is GTK's dependency, not Mesa's: opened, never linked.
bool load_egl() noexcept {
  void *lib = dlopen("libwayland-egl.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    vesk_failure_note("Cannot open libwayland-egl.so.1: %s", dlerror());
    return false;
  }
  bool ok = vesk_wl_symbol(lib, &g_wl.egl.create, "wl_egl_window_create");
  ok = vesk_wl_symbol(lib, &g_wl.egl.resize, "wl_egl_window_resize") && ok;
  ok = vesk_wl_symbol(lib, &g_wl.egl.destroy, "wl_egl_window_destroy") && ok;
  if (!ok)
    vesk_failure_note("libwayland-egl.so.1 lacks the wl_egl_window functions");
  return ok;
}

void seat_capabilities(void *, wl_seat *seat, uint32_t caps) noexcept {
  if ((caps & WL_SEAT_CAPABILITY_POINTER) != 0 && g_wl.pointer.load() == nullptr)
    g_wl.pointer.store(wl_seat_get_pointer(seat));
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && g_wl.keyboard.load() == nullptr)
    g_wl.keyboard.store(wl_seat_get_keyboard(seat));
}

const wl_seat_listener k_seat_listener = {seat_capabilities, nullptr};

uint32_t at_most(uint32_t offered, uint32_t wanted) noexcept {
  return offered < wanted ? offered : wanted;
}

void global(void *, wl_registry *registry, uint32_t name, const char *interface,
            uint32_t version) noexcept {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 &&
      version >= k_compositor_version && g_wl.compositor == nullptr) {
    g_wl.compositor = static_cast<wl_compositor *>(
        wl_registry_bind(registry, name, &wl_compositor_interface, k_compositor_version));
  } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 &&
             g_wl.subcompositor == nullptr) {
    g_wl.subcompositor = static_cast<wl_subcompositor *>(
        wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
  } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0 &&
             g_wl.viewporter == nullptr) {
    g_wl.viewporter = static_cast<wp_viewporter *>(
        wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && g_wl.shm == nullptr) {
    g_wl.shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && g_wl.seat == nullptr) {
    g_wl.seat = static_cast<wl_seat *>(wl_registry_bind(
        registry, name, &wl_seat_interface, at_most(version, k_seat_version)));
    wl_seat_add_listener(g_wl.seat, &k_seat_listener, nullptr);
  }
}

void global_remove(void *, wl_registry *, uint32_t) noexcept {}

const wl_registry_listener k_registry_listener = {global, global_remove};

void connect_once() noexcept {
  uint64_t failures = vesk_failure_count();
  g_wl.display = vesk_wl_gdk_display();
  if (g_wl.display == nullptr) {
    vesk_failure_note("Emacs's display is not a Wayland one");
  } else if (load_egl()) {
    g_wl.queue = wl_display_create_queue(g_wl.display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(g_wl.display));
    if (g_wl.queue != nullptr && wrapper != nullptr) {
      wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), g_wl.queue);
      g_wl.registry = wl_display_get_registry(wrapper);
      wl_registry_add_listener(g_wl.registry, &k_registry_listener, nullptr);
      // The globals, then the seat's capabilities.
      wl_display_roundtrip_queue(g_wl.display, g_wl.queue);
      wl_display_roundtrip_queue(g_wl.display, g_wl.queue);
    }
    if (wrapper != nullptr)
      wl_proxy_wrapper_destroy(wrapper);
    if (g_wl.compositor == nullptr || g_wl.subcompositor == nullptr)
      vesk_failure_note("The Wayland compositor offers no %s",
                        g_wl.compositor == nullptr ? "wl_compositor of version 3"
                                                   : "wl_subcompositor");
    else
      g_wl.ok = true;
  }
  if (!g_wl.ok)
    vesk_failure_keep(&g_wl.failure, failures);
}

wl_region *region_of(bool input, const vesk_host_layout &shape, const vesk_wl_view &view) noexcept {
  wl_region *region = wl_compositor_create_region(g_wl.compositor);
  if (!input)
    return region;
  int32_t capacity = vesk_host_region_capacity(&shape);
  auto *rects =
      static_cast<vesk_host_rect *>(std::malloc(sizeof(vesk_host_rect) * size_t(capacity)));
  int32_t count = rects != nullptr ? vesk_host_region_rects(&shape, rects, capacity) : -1;
  // Without memory for the rectangles the whole visible part takes input.
  const vesk_host_rect *from = count >= 0 ? rects : &shape.span;
  const int32_t s = view.buffer_scale;
  // In surface units from the view's origin (the span's once cropped).
  for (int32_t i = 0; i < (count >= 0 ? count : 1); i++) {
    const vesk_host_rect &r = from[i];
    int32_t x0 = (r.x - view.span_x) / s, y0 = (r.y - view.span_y) / s;
    int32_t x1 = (r.x + r.width - view.span_x + s - 1) / s;
    int32_t y1 = (r.y + r.height - view.span_y + s - 1) / s;
    wl_region_add(region, x0, y0, x1 - x0, y1 - y0);
  }
  std::free(rects);
  return region;
}

} // namespace

bool vesk_wl_connect() noexcept {
  std::call_once(g_wl_once, connect_once);
  if (!g_wl.ok)
    vesk_failure_repeat(&g_wl.failure);
  return g_wl.ok;
}

wl_display *vesk_wl_display() noexcept { return g_wl.ok ? g_wl.display : nullptr; }
wl_event_queue *vesk_wl_queue() noexcept { return g_wl.queue; }
wl_pointer *vesk_wl_pointer() noexcept { return g_wl.pointer.load(); }
wl_keyboard *vesk_wl_keyboard() noexcept { return g_wl.keyboard.load(); }
wl_shm *vesk_wl_shm() noexcept { return g_wl.shm; }

wl_surface *vesk_wl_new_surface() noexcept {
  return g_wl.ok ? wl_compositor_create_surface(g_wl.compositor) : nullptr;
}

bool vesk_wl_make_surface(vesk_wl_host *host) noexcept {
  if (!vesk_wl_connect())
    return false;
  host->surface_wl = wl_compositor_create_surface(g_wl.compositor);
  if (host->surface_wl == nullptr) {
    vesk_failure_note("Cannot make a Wayland surface");
    return false;
  }
  // Clicks fall through to Emacs until input is turned on.
  wl_region *empty = wl_compositor_create_region(g_wl.compositor);
  wl_surface_set_input_region(host->surface_wl, empty);
  wl_region_destroy(empty);
  if (g_wl.viewporter != nullptr)
    host->viewport = wp_viewporter_get_viewport(g_wl.viewporter, host->surface_wl);
  host->egl_window = g_wl.egl.create(host->surface_wl, 1, 1);
  if (host->egl_window == nullptr) {
    vesk_failure_note("Cannot make a wl_egl_window for a surface");
    return false;
  }
  return true;
}

void vesk_wl_free_surface(vesk_wl_host *host) noexcept {
  if (host->egl_window != nullptr)
    g_wl.egl.destroy(host->egl_window);
  if (host->viewport != nullptr)
    wp_viewport_destroy(host->viewport);
  if (host->surface_wl != nullptr)
    wl_surface_destroy(host->surface_wl);
  if (g_wl.display != nullptr)
    wl_display_flush(g_wl.display);
}

bool vesk_wl_attach(vesk_wl_host *host, wl_surface *parent) noexcept {
  host->subsurface = wl_subcompositor_get_subsurface(g_wl.subcompositor, host->surface_wl, parent);
  if (host->subsurface == nullptr) {
    vesk_failure_note("Cannot make a Wayland subsurface");
    return false;
  }
  // Frames come from the render thread whenever it draws, never waiting
  // for GTK to commit the frame.
  wl_subsurface_set_desync(host->subsurface);
  wl_subsurface_set_position(host->subsurface, host->placed_x, host->placed_y);
  wl_display_flush(g_wl.display);
  return true;
}

void vesk_wl_detach(vesk_wl_host *host) noexcept {
  if (host->subsurface == nullptr)
    return;
  wl_subsurface_destroy(host->subsurface);
  host->subsurface = nullptr;
  wl_display_flush(g_wl.display);
}

void vesk_wl_move(vesk_wl_host *host, int32_t x, int32_t y) noexcept {
  host->placed_x = x;
  host->placed_y = y;
  if (host->subsurface != nullptr) {
    wl_subsurface_set_position(host->subsurface, x, y);
    wl_display_flush(g_wl.display);
  }
}

bool vesk_wl_take_shape(vesk_wl_host *host, vesk_wl_view *out) noexcept {
  vesk_host_layout shape;
  bool input;
  {
    std::lock_guard<std::mutex> hold(host->lock);
    if (!host->shape_dirty)
      return false;
    host->shape_dirty = false;
    *out = host->view;
    shape = host->shape;
    input = host->input;
  }
  g_wl.egl.resize(host->egl_window, out->buffer_width, out->buffer_height, 0, 0);
  wl_surface_set_buffer_scale(host->surface_wl, out->buffer_scale);
  wl_region *region = region_of(input, shape, *out);
  wl_surface_set_input_region(host->surface_wl, region);
  wl_region_destroy(region);
  return true;
}

void vesk_wl_crop(vesk_wl_host *host, const vesk_wl_view *view) noexcept {
  if (host->viewport == nullptr)
    return;
  wp_viewport_set_source(host->viewport, wl_fixed_from_double(view->source_x),
                         wl_fixed_from_double(view->source_y),
                         wl_fixed_from_double(view->source_width),
                         wl_fixed_from_double(view->source_height));
  wp_viewport_set_destination(host->viewport, view->dest_width, view->dest_height);
}

void vesk_wl_uncrop(vesk_wl_host *host) noexcept {
  if (host->viewport != nullptr) {
    const wl_fixed_t unset = wl_fixed_from_int(-1);
    wp_viewport_set_source(host->viewport, unset, unset, unset, unset);
    wp_viewport_set_destination(host->viewport, -1, -1);
  }
}
