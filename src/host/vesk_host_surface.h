// SPDX-License-Identifier: GPL-3.0-or-later
// What every host does to its surface and provider, whatever the window
// system: make the provider state, hand on sizes, tell a hidden provider
// of a redraw, and the render thread's loop.  Platform-free.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/vesk_host.h"
#include "host/vesk_host_requests.h"

// Make the provider state on the calling thread from the surface's
// current GPU context; true when it exists or the provider needs none.
bool vesk_host_provider_create(vesk_surface *surface) noexcept;
// Record the size a draw or a container is about to use (surface lock).
void vesk_host_surface_set_size(vesk_surface *surface, int32_t width,
                                int32_t height, double scale) noexcept;
// A hidden surface's provider still hears of a redraw request, with no
// target.
void vesk_host_provider_hidden_redraw(vesk_surface *surface) noexcept;

// What the render loop reads and writes of its host, and the platform's
// part of a draw.
struct vesk_host_loop {
  vesk_surface *surface;
  vesk_host_requests *requests;
  const std::atomic<int32_t> *stop;
  const std::atomic<int32_t> *visible;
  const std::atomic<int32_t> *continuous;
  const std::atomic<double> *max_fps;
  std::atomic<int32_t> *needs_redraw;
  // Before a visible draw, null for none: false skips the draw (the
  // window is gone, say).
  bool (*may_draw)(void *user) noexcept;
  // Draws a frame of width x height; null draws it once.  `resized`: the
  // size changed since the last draw.
  void (*draw)(void *user, int32_t width, int32_t height, bool resized) noexcept;
  void *user;
};
// Serve requests and draw until `stop`: a pass on every wake-up, request
// and frame interval (vesk_host_wait_ms), a draw when a redraw was asked
// for or a continuous surface's provider wants one.
void vesk_host_render_loop(const vesk_host_loop *loop) noexcept;
