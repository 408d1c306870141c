// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland host's own record and the functions its files share: the
// host object (vesk_host_wayland.cpp), GTK and GDK looked up at run time
// (vesk_host_wayland_gtk.cpp), the module's own Wayland objects and the
// subsurface (vesk_host_wayland_surface.cpp), the render thread
// (vesk_host_wayland_thread.cpp), the input thread
// (vesk_host_wayland_input.cpp) and the Wayland-only plain rules
// (vesk_host_wayland_rules.cpp), which talk to no compositor so tests can
// drive them with tables.  The connection is Emacs's own (GDK's): the
// module sends on it from any thread and reads only its own event queue,
// on its input thread.  Nothing outside src/host includes this file.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "gpu/vesk_gpu.h"
#include "host/vesk_host.h"
#include "host/vesk_host_base.h"
#include "host/vesk_host_pthread.h"
#include "host/vesk_host_rules.h"

struct wl_display;
struct wl_surface;
struct wl_subsurface;
struct wl_egl_window;
struct wp_viewport;

// How the surface's buffer maps onto the frame's surface: what the render
// thread sets on its wl_surface before a frame, what the main thread sets
// on the subsurface, and what the input thread reads to turn surface
// coordinates into frame pixels.
struct vesk_wl_view {
  int32_t buffer_width, buffer_height; // device pixels, multiples of buffer_scale
  int32_t buffer_scale;                // device pixels per surface unit
  // The visible part of the buffer in surface units before cropping, and
  // the size it shows at.
  double source_x, source_y, source_width, source_height;
  int32_t dest_width, dest_height;
  // The subsurface's position on the frame's surface, in surface units.
  int32_t x, y;
  // The visible part's origin in the window's device pixels, for input.
  int32_t span_x, span_y;
};

// The shared part (vesk_host_base.h) and the Wayland state.
struct vesk_wl_host : vesk_host {
  // Set at creation, read-only afterwards; freed with the host.
  wl_surface *surface_wl;
  wp_viewport *viewport; // null when the compositor crops nothing
  wl_egl_window *egl_window;

  // Emacs main thread only.
  vesk_host_pthread render;
  wl_subsurface *subsurface; // null while hidden
  wl_surface *parent;        // the frame's surface
  int32_t placed_x, placed_y;

  // `lock` guards `view`, `shape`, `input` and `shape_dirty`: the main
  // thread writes them, the render thread applies them before a frame,
  // the input thread reads the view.
  std::mutex lock;
  vesk_wl_view view;
  vesk_host_layout shape;
  bool input;
  bool shape_dirty;

  std::atomic<int32_t> pointer_input;
};

extern const vesk_host_ops vesk_wl_host_ops;

// The live, not destroyed host whose surface is `surface`, with a host
// and a surface reference the caller gives back with
// vesk_wl_host_input_done; null when there is none.
vesk_wl_host *vesk_wl_host_for_input(const wl_surface *surface) noexcept;
void vesk_wl_host_input_done(vesk_wl_host *host) noexcept;

// Symbol `name` of library handle `lib` (dlopen's, or RTLD_DEFAULT) into
// the function pointer `fn`; false when it is not there.
template <typename F> bool vesk_wl_symbol(void *lib, F *fn, const char *name) noexcept {
  void *p = dlsym(lib, name);
  std::memcpy(fn, &p, sizeof p);
  return p != nullptr;
}

// GTK and GDK, looked up in the process (vesk_host_wayland_gtk.cpp).
// Emacs main thread only.

// GDK's default display when it is a Wayland one; else null.
wl_display *vesk_wl_gdk_display() noexcept;

// A frame as GTK shows it.
struct vesk_wl_frame {
  void *fixed;                // its EmacsFixed, whose origin is frame pixel (0, 0)
  wl_surface *surface;        // its GtkWindow's wl_surface
  int32_t offset_x, offset_y; // the EmacsFixed's origin on the surface, surface units
  int32_t width, height;      // the EmacsFixed's size, surface units
  int32_t scale;              // GDK's scale factor
};
// The frame whose GtkWindow is at address `hint`, or with a hint of 0 the
// first shown frame; false with the cause recorded when there is none.
bool vesk_wl_find_frame(uint64_t hint, vesk_wl_frame *out) noexcept;
// Have GTK commit the frame's surface, which applies a moved subsurface.
void vesk_wl_queue_draw(void *fixed) noexcept;

// The module's Wayland objects (vesk_host_wayland_surface.cpp): a
// registry binding on a queue of its own, made once on the Emacs main
// thread.  False with the cause recorded when the compositor lacks what
// subsurfaces need.
bool vesk_wl_connect() noexcept;
// The display every call goes to, once connected.
wl_display *vesk_wl_display() noexcept;
// A new surface of the module's, with an empty input region and its
// viewport when the compositor has them; false with the cause recorded.
bool vesk_wl_make_surface(vesk_wl_host *host) noexcept;
void vesk_wl_free_surface(vesk_wl_host *host) noexcept;
// Make the host's surface a desynchronised subsurface of `parent`, above
// it; false when the compositor refused.  Main thread.
bool vesk_wl_attach(vesk_wl_host *host, wl_surface *parent) noexcept;
// Unmap the surface now.  Main thread.
void vesk_wl_detach(vesk_wl_host *host) noexcept;
// Move the subsurface; the move shows at the parent's next commit.
void vesk_wl_move(vesk_wl_host *host, int32_t x, int32_t y) noexcept;
// Render thread, before a frame: when the main thread placed the surface
// since, size the buffer, set its scale and input region, and fill `view`.
bool vesk_wl_take_shape(vesk_wl_host *host, vesk_wl_view *view) noexcept;
// Show only the view's visible part, or the whole buffer.  A crop must lie
// inside the buffer it is committed with: after a resize the buffer goes
// out uncropped once before the crop is set.
void vesk_wl_crop(vesk_wl_host *host, const vesk_wl_view *view) noexcept;
void vesk_wl_uncrop(vesk_wl_host *host) noexcept;
// The module's queue, the seat's pointer, shared memory and a bare
// surface of the module's, for the input thread.
struct wl_event_queue *vesk_wl_queue() noexcept;
struct wl_pointer *vesk_wl_pointer() noexcept;
struct wl_shm *vesk_wl_shm() noexcept;
wl_surface *vesk_wl_new_surface() noexcept;

// The render thread (vesk_host_wayland_thread.cpp); `arg` is the host.
void *vesk_wl_render_thread(void *arg) noexcept;
const vesk_gpu_display *vesk_wl_gpu_display() noexcept;

// The input thread (vesk_host_wayland_input.cpp): started by the first
// GPU-mode host, stopped by the exit handler, waited for at most
// VESK_HOST_JOIN_MS.
void vesk_wl_input_start() noexcept;
void vesk_wl_input_stop() noexcept;
// A host's cursor code changed: the input thread shows it again when the
// pointer is over that host's surface.  Any thread.
void vesk_wl_input_cursor_changed() noexcept;
// The seat's keyboard, made beside its pointer; null while it has none.
struct wl_keyboard *vesk_wl_keyboard() noexcept;
// xkb's indices of Shift, Control and Alt in the keyboard's keymap; an
// index past the masks' bits names no modifier.
struct vesk_wl_mod_indices {
  uint32_t shift, control, alt;
};
// The event modifiers (Shift 1, Control 2, Alt 4) of wl_keyboard's
// modifier masks (a plain rule).
int32_t vesk_wl_modifiers(uint32_t depressed, uint32_t latched, uint32_t locked,
                          const vesk_wl_mod_indices *indices) noexcept;

// Wayland-only plain rules (vesk_host_wayland_rules.cpp).

// The view of a layout (device pixels) at GDK scale `scale` (below 1
// counts as 1), with the frame's origin at (offset_x, offset_y) on its
// surface.  The buffer covers the whole window, rounded up to whole
// surface units; when the compositor `crops`, only the span shows, else
// the whole window does.
vesk_wl_view vesk_wl_view_of(const vesk_host_layout *layout, int32_t scale,
                             int32_t offset_x, int32_t offset_y, bool crops) noexcept;

enum vesk_wl_pointer_kind {
  VESK_WL_POINTER_MOTION = 0,
  VESK_WL_POINTER_PRESS = 1,
  VESK_WL_POINTER_RELEASE = 2,
  VESK_WL_POINTER_AXIS = 3,
  VESK_WL_POINTER_ENTER = 4,
  VESK_WL_POINTER_LEAVE = 5
};
// The event record for a pointer notification at surface position (x, y)
// (surface units, the cropped part's origin at 0, 0) through `view`, in
// frame pixels at `frame_scale` device pixels per frame pixel: motion,
// entering, leaving, the left, middle and right buttons (Linux input codes), and wheel steps
// (axis 0 vertical, 1 horizontal; `value` positive down or right).  False
// when the notification makes no event.
bool vesk_wl_pointer_event(int32_t kind, uint32_t code, double value, double x,
                           double y, const vesk_wl_view *view, double frame_scale,
                           vesk_event *out) noexcept;
