// SPDX-License-Identifier: GPL-3.0-or-later
// The render thread of a GPU-mode surface: it alone makes and releases
// the swap chain, creates, drives and destroys the provider state and the
// blitter, and serves the requests posted in the host's slots.  The
// host's lock is held only to copy, never while calling the provider or
// the GPU.


#include "gpu/vesk_gpu.h"
#include "host/vesk_host_surface.h"
#include "host/vesk_host_win32.h"

namespace {

bool start_up(vesk_w32_host *host, bool *attached) noexcept {
  vesk_surface *surface = host->surface;
  vesk_gpu_window window = {host->window, 0, nullptr, nullptr, nullptr, nullptr};
  *attached = vesk_gpu_device_init(nullptr) &&
              vesk_gpu_thread_attach(&window, &surface->gpu_context);
  return vesk_host_thread_ready(host, *attached);
}

// Every field the loop reads lives as long as the thread's host reference.
void render_loop(vesk_w32_host *host) noexcept {
  vesk_host_loop loop;
  vesk_host_loop_init(&loop, host);
  vesk_host_render_loop(&loop);
}

} // namespace

DWORD WINAPI vesk_w32_render_thread(void *arg) noexcept {
  auto *host = static_cast<vesk_w32_host *>(arg);
  bool attached = false;
  if (start_up(host, &attached))
    render_loop(host);
  vesk_host_thread_exit(host, attached);
  return attached ? 0 : 1;
}
