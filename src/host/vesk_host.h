// SPDX-License-Identifier: GPL-3.0-or-later
// The host contract: everything native a surface needs (a child window of
// the Emacs frame, a presentation surface, a render thread), asked for on
// one opaque vesk_host per surface.  The module calls every operation from
// the Emacs main thread; request_redraw, run_on_gpu and get_raw_handle may
// also come from provider threads.  Each backend (X11, Win32) implements
// it in files of its own; the operations that need no window system are
// written once, in vesk_host_base.cpp.
#pragma once

#include <cstdint>

#include "module/vesk_surface.h"

struct vesk_host;

// What the platform offers, for (vesk--native-platform-info).
struct vesk_host_caps {
  int32_t code;         // same code as vesk_raw_handle.kind
  const char *platform; // :platform, e.g. "gnu/linux"
  const char *display;  // :display, e.g. "x"
  const char *gpu_api;  // :gpu-api, e.g. "opengl"
  uint8_t transparent;
  uint8_t region_mask;
  uint8_t gestures;
  uint8_t capture_keys;
};

// Cursor codes for vesk_host_set_cursor; any other code shows the arrow.
enum vesk_cursor {
  VESK_CURSOR_ARROW = 0,
  VESK_CURSOR_HAND = 1,
  VESK_CURSOR_TEXT = 2,
  VESK_CURSOR_EW_RESIZE = 3,
  VESK_CURSOR_NS_RESIZE = 4,
  VESK_CURSOR_MOVE = 5
};

// Bounds on how long the Emacs main thread waits for a render thread.
#define VESK_HOST_START_MS 5000
#define VESK_HOST_REQUEST_MS 2500
#define VESK_HOST_JOIN_MS 3000

extern "C" {

// The GPU can be used and this process has a frame window to lay
// surfaces over.
VESK_API bool vesk_host_platform_available(void) noexcept;
// This process has a frame window; no GPU needed.
VESK_API bool vesk_host_native_container_available(void) noexcept;
VESK_API void vesk_host_get_caps(vesk_host_caps *caps) noexcept;

// Build and start the host of `surface`: the window exists (hidden), the
// provider state exists (created on the render thread in GPU mode, on this
// thread in container mode), and surface->host is set; or null with
// nothing left behind.  surface->host is set before the provider's create
// runs, so the provider may use the host API from create.
VESK_API vesk_host *vesk_host_create(vesk_surface *surface) noexcept;

// Place, clip, shape, show or hide the window.  `window_hint` names the
// frame window (0: search), `frame_title` may be null; frame sizes are in
// frame pixels, 0 when unknown.  The config is only read during the call.
VESK_API bool vesk_host_configure(vesk_host *host, uint64_t window_hint,
                                  const char *frame_title, double frame_width,
                                  double frame_height,
                                  const vesk_surface_config *config) noexcept;

VESK_API void vesk_host_request_redraw(vesk_host *host) noexcept;

// Run fn(user) on the render thread between two passes and answer its
// result; false when the thread has not started it within
// VESK_HOST_REQUEST_MS.  A function already running is waited for to the
// end, since it works on the caller's data.  Container mode runs fn at
// once on the calling thread, and so does a call from the render thread
// itself.
VESK_API bool vesk_host_run_on_gpu(vesk_host *host, bool (*fn)(void *user),
                                   void *user) noexcept;

// Internal to the module (not exported).  A reference that keeps the
// host's memory, not the host, alive: a caller that read the host under
// the surface's host guard retains it before letting the guard go, so
// that it may wait without holding the guard.  The last release frees it.
void vesk_host_retain(vesk_host *host) noexcept;
void vesk_host_release(vesk_host *host) noexcept;

// Internal to the module.  While `refuse` is set, run-on-GPU and grab
// callers answer false at once instead of waiting for the render thread,
// which is destroying a provider state and may be waiting for them (an
// on_event hook, a provider thread its destroy joins).  Called on the
// thread that owns the provider; a null host or a container does nothing.
void vesk_host_refuse_requests(vesk_host *host, bool refuse) noexcept;

// Have the render thread draw one frame of width x height into `out`
// (RGBA, rows top to bottom) through vesk_core_grab_rgba.
VESK_API bool vesk_host_grab_rgba(vesk_host *host, int32_t width,
                                  int32_t height, uint8_t *out) noexcept;

VESK_API bool vesk_host_get_raw_handle(vesk_host *host,
                                       vesk_raw_handle *out) noexcept;
VESK_API void vesk_host_set_cursor(vesk_host *host, int32_t code) noexcept;

// Idempotent.  Ends the render thread (which destroys the provider state,
// the blitter and the presentation surface), destroys the window and
// frees the host.  The caller must not use the host afterwards.
VESK_API void vesk_host_destroy(vesk_host *host) noexcept;
}
