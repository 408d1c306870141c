// SPDX-License-Identifier: GPL-3.0-or-later
// Render-side operations of a surface: the render thread asks the provider
// first and falls back to the staged pixels through the pixel blitter.
// Also the process-wide blitter table and text measurer, installed once at
// module entry.  Render thread only, except where said.
#pragma once

#include <cstdint>

#include "module/vesk_surface.h"

// A clear colour, straight alpha, 0..1.
struct vesk_clear_color {
  float r, g, b, a;
};

// Draws one RGBA texture over a whole surface.
struct vesk_pixel_blitter {
  void *(*create)(const vesk_gpu_context *gpu);
  void (*resize)(void *blitter, int32_t width, int32_t height);
  void (*upload)(void *blitter, const uint8_t *rgba, int32_t width,
                 int32_t height);
  bool (*render)(void *blitter, int32_t width, int32_t height,
                 const vesk_clear_color *clear);
  bool (*grab)(void *blitter, int32_t width, int32_t height,
               const vesk_clear_color *clear, uint8_t *out);
  void (*destroy)(void *blitter);
};

typedef bool (*vesk_text_measurer)(const char *utf8_text, float size,
                                   const char *font_stack, int32_t flags,
                                   float *width, float *height, float *ascent,
                                   float *descent);

extern "C" {
VESK_API void vesk_core_set_pixel_blitter(const vesk_pixel_blitter *table) noexcept;
VESK_API void vesk_core_set_text_measurer(vesk_text_measurer fn) noexcept;
VESK_API void vesk_register_builtin_providers(const vesk_host_api *host_api) noexcept;
VESK_API bool vesk_core_needs_redraw(vesk_surface *surface) noexcept;
VESK_API void vesk_core_resize_surface(vesk_surface *surface, int32_t width,
                                       int32_t height, double scale) noexcept;
VESK_API bool vesk_core_render_surface(vesk_surface *surface, int32_t width,
                                       int32_t height) noexcept;
VESK_API bool vesk_core_grab_rgba(vesk_surface *surface, int32_t width,
                                  int32_t height, uint8_t *out) noexcept;
VESK_API void vesk_core_destroy_blitter(vesk_surface *surface) noexcept;
}

// Call the provider's on_event hook with `event` when it has one and a
// state, unless this thread is already inside that surface's hook (an
// event the hook pushes itself); any thread.  The state is not destroyed
// while the hook runs.
void vesk_core_run_event_hook(vesk_surface *surface,
                              const vesk_event *event) noexcept;

// Clear the provider's state, wait until no on_event hook runs on it and
// destroy it (render thread, or the thread of a container surface that
// owns it).  Meanwhile run-on-GPU callers on other threads answer false.
// A hook still inside after VESK_HOST_REQUEST_MS keeps the state alive:
// it is leaked, not destroyed.
void vesk_core_destroy_provider_state(vesk_surface *surface) noexcept;

// Put `provider` in place of the surface's provider: the old state and
// the blitter go, the new state is made with `*options` (taken, and
// cleared) and sized to the drawable.  False when an on_event hook stays
// inside the old state past VESK_HOST_REQUEST_MS (the old provider and
// its state carry on, `*options` untouched), or when the new provider's
// create fails (the surface keeps the provider without state).  On the
// thread that owns the provider, as destroy.
bool vesk_core_swap_provider(vesk_surface *surface,
                             const vesk_provider_vtable *provider,
                             char **options) noexcept;

// Tests only: the bound on the wait for on_event hooks above, in ms.
void vesk_core_set_hook_wait_ms(int32_t ms) noexcept;

// The installed text measurer, or null (Emacs main thread).
vesk_text_measurer vesk_core_text_measurer() noexcept;

// True on the render thread while it runs this surface's provider render
// (any thread may ask): an upload from there needs no redraw request, one
// from any other thread still does.
bool vesk_core_in_own_render(const vesk_surface *surface) noexcept;

// Bring the newest staged frame to the blitter; false when there is no
// blitter to draw with.  Fills `clear` with the surface's clear colour.
bool vesk_sync_staged_to_blitter(vesk_surface *surface,
                                 vesk_clear_color *clear) noexcept;
