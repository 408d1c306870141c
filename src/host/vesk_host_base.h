// SPDX-License-Identifier: GPL-3.0-or-later
// The part of a host every window system has, and the contract operations
// that need no more than that part, written once.  Each platform's
// vesk_host extends vesk_host_base and defines the functions marked
// "Platform" below; everything else here is platform-free.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/vesk_host.h"
#include "host/vesk_host_requests.h"
#include "host/vesk_host_surface.h"

struct vesk_host_base {
  // Set at creation, read-only afterwards.
  vesk_surface *surface;
  bool container_mode;

  // Owner (1), the render thread while it runs (1) and each caller waiting
  // on a request (1 each): whoever drops the last one frees the host, so a
  // thread or caller that outlives a timed-out wait never touches freed
  // memory.
  std::atomic<int32_t> refs;
  std::atomic<int32_t> destroyed; // vesk_host_destroy ran
  std::atomic<int32_t> stop;      // the render thread must end
  std::atomic<int32_t> needs_redraw;
  std::atomic<int32_t> cursor;
  std::atomic<int32_t> visible;
  std::atomic<int32_t> continuous;
  std::atomic<double> max_fps;

  // The render thread's requests, wake-ups and pass sizes.
  vesk_host_requests requests;
};

// Platform: the host's shared part; null for a null host.
vesk_host_base *vesk_host_base_of(vesk_host *host) noexcept;
// Platform: destroy and free a host no one holds any more.
void vesk_host_free(vesk_host *host) noexcept;
// Platform: the kind, window and connection of a live host's raw handle.
void vesk_host_fill_raw_handle(vesk_host *host, vesk_raw_handle *out) noexcept;
// Platform: show a changed cursor code on a live host's window.
void vesk_host_show_cursor(vesk_host *host, int32_t code) noexcept;
// Platform: whether the window system and the GPU device can be used.
bool vesk_host_gpu_usable() noexcept;
// Platform: whether an Emacs frame window of this process can be found.
bool vesk_host_any_frame() noexcept;
// Platform: what the window system offers; the GPU device is initialised
// first.
vesk_host_caps vesk_host_platform_caps() noexcept;

// A fresh host of `surface` with the owner's reference.
void vesk_host_base_init(vesk_host_base *base, vesk_surface *surface) noexcept;
// Under the surface's host guard, so provider threads never see a host
// half made or half gone.
void vesk_host_set_surface_host(vesk_surface *surface, vesk_host *host) noexcept;
// The end of vesk_host_create once the window is made (`window_made`): a
// container's provider state on this thread, else start_thread's render
// thread.  Null, with the host unset and destroyed, when either fails.
vesk_host *vesk_host_create_finish(vesk_host *host, bool window_made,
                                   bool (*start_thread)(vesk_host *host) noexcept) noexcept;
// The end of a configure that placed the window at width x height: a
// container is resized at once, a GPU surface redrawn on its thread.
void vesk_host_placed(vesk_host *host, int32_t width, int32_t height,
                      double scale) noexcept;
// The render thread's start once it tried to attach the GPU: the provider
// state made on it, and the creating thread told whether it is ready.
bool vesk_host_thread_ready(vesk_host_base *base, bool attached) noexcept;
// The render thread's last work on its host: no request is taken any
// more, and the provider state, the blitter and the GPU context (when
// `attached`) go, on this thread.
void vesk_host_thread_teardown(vesk_host_base *base, bool attached) noexcept;
// The render loop's view of the shared fields; the caller adds its own
// may_draw, draw and user.
void vesk_host_loop_init(vesk_host_loop *loop, vesk_host_base *base) noexcept;
