// The render thread of a GPU-mode surface: it alone makes and releases
// the swap chain, creates, drives and destroys the provider state and the
// blitter, and serves the requests posted in the host's slots.  The
// host's lock is held only to copy, never while calling the provider or
// the GPU.

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/vesk_dispatch.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_host_win32.h"

namespace {

// What one pass works from, copied under the host's lock.
struct pass {
  int32_t width, height;
  double scale;
  vesk_w32_slot call;
  vesk_w32_slot grab;
};

// Take a posted request into `into` (RUNNING when there was one); the slot
// stays busy until `answer`.
void take(vesk_w32_slot *slot, vesk_w32_slot *into) noexcept {
  *into = *slot;
  into->state = VESK_W32_SLOT_FREE;
  if (slot->state == VESK_W32_SLOT_POSTED) {
    slot->state = VESK_W32_SLOT_RUNNING;
    into->state = VESK_W32_SLOT_RUNNING;
  }
}

// Hand the answer over, copying the grabbed pixels into the caller's
// buffer only while the caller still waits for them: its wait ends under
// this same lock, so the buffer cannot go away during the copy.
void answer(vesk_host *host, vesk_w32_slot *slot, bool result,
            const uint8_t *pixels, size_t bytes) noexcept {
  {
    std::lock_guard<std::mutex> hold(host->lock);
    if (slot->abandoned) {
      slot->state = VESK_W32_SLOT_FREE;
      slot->abandoned = false;
    } else {
      if (result && pixels != nullptr)
        std::memcpy(slot->out, pixels, bytes);
      slot->result = result;
      slot->state = VESK_W32_SLOT_ANSWERED;
    }
  }
  host->done_cv.notify_all();
}

// The grab draws into a buffer of the thread's own, so a caller that gave
// up can free its buffer at once.
void serve_grab(vesk_host *host, const vesk_w32_slot *grab) noexcept {
  size_t bytes = static_cast<size_t>(grab->width) *
                 static_cast<size_t>(grab->height) * 4;
  auto *pixels = static_cast<uint8_t *>(std::malloc(bytes));
  bool result = pixels != nullptr &&
                vesk_core_grab_rgba(host->surface, grab->width, grab->height, pixels);
  answer(host, &host->grab, result, pixels, bytes);
  std::free(pixels);
}

bool start_up(vesk_host *host, bool *attached) noexcept {
  vesk_surface *surface = host->surface;
  *attached = vesk_gpu_device_init() &&
              vesk_gpu_thread_attach(reinterpret_cast<uintptr_t>(host->window),
                                     &surface->gpu_context);
  bool ready = false;
  if (*attached) {
    const vesk_provider_vtable *p = surface->provider;
    ready = true;
    if (p != nullptr && p->create != nullptr) {
      surface->provider_state = p->create(surface, vesk_get_host_api(),
                                          &surface->gpu_context, surface->options);
      ready = surface->provider_state != nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> hold(host->lock);
    host->started = true;
    host->ready = ready;
  }
  host->done_cv.notify_all();
  return ready;
}

void render_loop(vesk_host *host) noexcept {
  vesk_surface *surface = host->surface;
  int32_t last_width = 0, last_height = 0;
  for (;;) {
    bool visible = host->visible.load() != 0;
    int32_t continuous = host->continuous.load();
    bool continuous_pass = visible && continuous == 1;
    int32_t wait = vesk_x11_wait_ms(visible, continuous, host->max_fps.load());

    pass p;
    {
      std::unique_lock<std::mutex> hold(host->lock);
      host->wake_cv.wait_for(hold, std::chrono::milliseconds(wait), [host] {
        return host->wake || host->stop.load() != 0;
      });
      host->wake = false;
      if (host->stop.load() != 0)
        return;
      p.width = host->width;
      p.height = host->height;
      p.scale = host->scale > 0 ? host->scale : 1.0;
      take(&host->call, &p.call);
      take(&host->grab, &p.grab);
    }

    if (p.call.state == VESK_W32_SLOT_RUNNING)
      answer(host, &host->call, p.call.fn(p.call.user), nullptr, 0);
    if (p.grab.state == VESK_W32_SLOT_RUNNING)
      serve_grab(host, &p.grab);

    if (p.width > 0 && p.height > 0 &&
        (p.width != last_width || p.height != last_height)) {
      vesk_core_resize_surface(surface, p.width, p.height, p.scale);
      last_width = p.width;
      last_height = p.height;
    }

    bool redraw = host->needs_redraw.exchange(0) != 0;
    if (host->visible.load() != 0) {
      if (p.width <= 0 || p.height <= 0)
        continue;
      if (redraw || (continuous_pass && vesk_core_needs_redraw(surface))) {
        {
          std::lock_guard<std::mutex> hold(surface->lock);
          surface->width = p.width;
          surface->height = p.height;
          surface->scale = p.scale;
        }
        if (vesk_core_render_surface(surface, p.width, p.height))
          surface->frame_count.fetch_add(1);
      }
    } else if (redraw && surface->provider != nullptr &&
               surface->provider->render != nullptr &&
               surface->provider_state != nullptr) {
      // Hidden: the provider still hears of the request, with no target.
      surface->provider->render(surface->provider_state, 0, 0, false);
    }
  }
}

// From here on no request is served: callers still waiting give up at
// once instead of at their time-out.
void refuse_requests(vesk_host *host) noexcept {
  {
    std::lock_guard<std::mutex> hold(host->lock);
    host->ended = true;
  }
  host->done_cv.notify_all();
}

} // namespace

DWORD WINAPI vesk_w32_render_thread(void *arg) noexcept {
  auto *host = static_cast<vesk_host *>(arg);
  vesk_surface *surface = host->surface;
  bool attached = false;
  bool ready = start_up(host, &attached);
  if (ready)
    render_loop(host);
  refuse_requests(host);

  vesk_core_destroy_provider_state(surface);
  vesk_core_destroy_blitter(surface);
  if (attached)
    vesk_gpu_thread_detach(&surface->gpu_context);

  vesk_surface_release(surface);
  vesk_w32_host_release(host);
  return attached ? 0 : 1;
}
