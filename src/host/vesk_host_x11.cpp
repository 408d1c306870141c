// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 host object: its parts of the host contract (the shared ones
// are in vesk_host_base.cpp), and the registry of live hosts that the
// process-exit handler stops and the input thread looks windows up in.
// Everything runs on the Emacs main thread, except that the raw handle may
// also be asked for from provider threads, and the input lookup from the
// input thread.  Window work is in vesk_host_x11_window.cpp, the render thread
// in vesk_host_x11_thread.cpp, input in vesk_host_x11_input.cpp.

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vesk_dispatch.h"
#include "core/vesk_failure.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_host_surface.h"
#include "host/vesk_host_x11.h"

namespace {

using ms = std::chrono::milliseconds;

// Every live host and every host whose render thread still runs; the
// input thread finds hosts by window here.  `lock` guards `first`,
// `running` and every host's registry entry; it may be held while taking
// a host's lock, never the other way round.
struct registry {
  std::mutex lock;
  std::condition_variable cv; // a render thread ended
  vesk_host *first;
  int32_t running;
};

// Never destroyed: a render thread that outlives the exit handler's wait
// still reports its end while the process ends.
alignas(registry) unsigned char g_registry_storage[sizeof(registry)];

registry &the_registry() noexcept {
  static registry *r = new (g_registry_storage) registry();
  return *r;
}

// Under the registry lock.
void registry_unlink(registry &r, vesk_host *host) noexcept {
  if (host->reg_prev != nullptr)
    host->reg_prev->reg_next = host->reg_next;
  else
    r.first = host->reg_next;
  if (host->reg_next != nullptr)
    host->reg_next->reg_prev = host->reg_prev;
  host->reg_prev = host->reg_next = nullptr;
}

void registry_add(vesk_host *host) noexcept {
  registry &r = the_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  host->listed_live = true;
  host->reg_prev = nullptr;
  host->reg_next = r.first;
  if (r.first != nullptr)
    r.first->reg_prev = host;
  r.first = host;
}

void registry_thread_starts(vesk_host *host) noexcept {
  registry &r = the_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  host->listed_running = true;
  r.running++;
}

// The host stops being live.  False when it was not: a second destroy
// finds it gone from the list without reading the host at all.
bool registry_retire(vesk_host *host) noexcept {
  registry &r = the_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  vesk_host *h = r.first;
  while (h != nullptr && !(h == host && h->listed_live))
    h = h->reg_next;
  if (h == nullptr)
    return false;
  host->listed_live = false;
  if (!host->listed_running)
    registry_unlink(r, host);
  return true;
}

std::once_flag g_exit_once;

// Ask every running render thread to end and wait, bounded, until all have
// reported their end: threads still rendering while the GPU library tears
// itself down make the process abort on exit.  Those still owned by a live
// host are joined too, so not even their thread exit runs alongside the
// handlers that follow.  The input thread goes first: it may still be
// pushing events into the surfaces.  Runs on the thread that calls exit,
// the Emacs main thread, which alone joins.
void stop_all_at_exit() noexcept {
  vesk_x11_input_stop();
  registry &r = the_registry();
  std::unique_lock<std::mutex> hold(r.lock);
  for (vesk_host *h = r.first; h != nullptr; h = h->reg_next) {
    if (!h->listed_running)
      continue;
    h->stop.store(1);
    vesk_host_requests_wake(&h->requests);
  }
  r.cv.wait_for(hold, ms(VESK_HOST_JOIN_MS), [&r] { return r.running == 0; });
  for (vesk_host *h = r.first; h != nullptr; h = h->reg_next) {
    if (h->listed_live && !h->listed_running && h->has_thread) {
      pthread_join(h->thread, nullptr);
      h->has_thread = false;
    }
  }
}

// Wait at most VESK_HOST_JOIN_MS for the render thread's end sequence;
// a thread still busy then is left to finish on its own, holding its own
// references to the host and the surface.
void end_thread(vesk_host *host) noexcept {
  if (vesk_host_requests_wait_finish(&host->requests, &host->stop))
    pthread_join(host->thread, nullptr);
  else
    pthread_detach(host->thread);
}

// pthread_create rather than std::thread: a thread that cannot be started
// must come back as an answer, and std::thread can only say so by throwing.
bool start_thread(vesk_host *host) noexcept {
  host->refs.fetch_add(1);
  vesk_surface_retain(host->surface);
  registry_thread_starts(host);
  if (int error = pthread_create(&host->thread, nullptr, vesk_x11_render_thread, host)) {
    vesk_failure_note("Cannot start the render thread: %s", std::strerror(error));
    vesk_x11_registry_thread_ended(host);
    vesk_surface_release(host->surface);
    host->refs.fetch_sub(1);
    return false;
  }
  host->has_thread = true;
  if (!vesk_host_requests_wait_start(&host->requests))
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

void mark_dead(vesk_host *host) noexcept {
  host->window_dead.store(1);
  host->visible.store(0);
  if (!host->container_mode)
    vesk_host_requests_wake(&host->requests);
}

// A container's own windows may hold the focus, set by its provider with
// a revert rule of its own: hand it to the frame window explicitly.  A
// GPU surface got it from the input thread, which lets it revert to the
// parent, the frame window.
void restore_frame_focus(vesk_host *host) noexcept {
  if (host->container_mode && host->window != 0 && vesk_x11_holds_focus(host->window))
    vesk_x11_focus(vesk_x11_connection(), host->frame_window.load(), 0);
}

bool hide(vesk_host *host) noexcept {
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

} // namespace

vesk_host_base *vesk_host_base_of(vesk_host *host) noexcept { return host; }

void vesk_host_free(vesk_host *host) noexcept {
  if (host->provider_connection != nullptr)
    xcb_disconnect(host->provider_connection);
  host->~vesk_host();
  std::free(host);
}

void vesk_host_fill_raw_handle(vesk_host *host, vesk_raw_handle *out) noexcept {
  out->kind = VESK_RAW_X11;
  out->window = host->window;
  out->connection = host->container_mode ? host->provider_connection : vesk_x11_connection();
}

// X shows a window's cursor attribute as soon as it changes, pointer over
// the window or not.
void vesk_host_show_cursor(vesk_host *host, int32_t code) noexcept {
  if (!host->container_mode && host->window != 0 && host->window_dead.load() == 0)
    vesk_x11_set_window_cursor(host->window, code);
}

void vesk_x11_registry_thread_ended(vesk_host *host) noexcept {
  registry &r = the_registry();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    host->listed_running = false;
    r.running--;
    if (!host->listed_live)
      registry_unlink(r, host);
  }
  r.cv.notify_all();
}

vesk_host *vesk_x11_host_for_input(uint32_t window) noexcept {
  if (window == 0)
    return nullptr;
  registry &r = the_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (vesk_host *h = r.first; h != nullptr; h = h->reg_next) {
    // A listed live host still holds its owner's reference, and its
    // surface the Lisp handle's, so both can be taken here.
    if (h->window == window && h->listed_live && h->destroyed.load() == 0) {
      h->refs.fetch_add(1);
      vesk_surface_retain(h->surface);
      return h;
    }
  }
  return nullptr;
}

void vesk_x11_host_input_done(vesk_host *host) noexcept {
  vesk_surface_release(host->surface);
  vesk_host_release(host);
}

void vesk_x11_register_exit_handler() noexcept {
  std::call_once(g_exit_once, [] {
    the_registry();
    std::atexit(stop_all_at_exit);
  });
}

bool vesk_host_gpu_usable() noexcept {
  return x_connected() && vesk_gpu_device_init();
}

bool vesk_host_any_frame() noexcept {
  vesk_x11_frame frame;
  return find_any_frame(&frame);
}

vesk_host_caps vesk_host_platform_caps() noexcept {
  return {.code = VESK_RAW_X11, .platform = "gnu/linux", .display = "x",
          .gpu_api = "opengl", .transparent = 0, .region_mask = 1, .gestures = 0,
          .capture_keys = 1};
}

vesk_host *vesk_host_create(vesk_surface *surface) noexcept {
  if (surface == nullptr)
    return nullptr;
  bool container = surface->container_mode != 0;
  if (!container && !vesk_host_gpu_usable())
    return nullptr;
  vesk_x11_frame frame;
  if (!find_any_frame(&frame))
    return nullptr;
  void *mem = std::calloc(1, sizeof(vesk_host));
  if (mem == nullptr) {
    vesk_failure_note("Out of memory for the host of a surface");
    return nullptr;
  }
  auto *host = new (mem) vesk_host();
  vesk_host_base_init(host, surface);
  host->frame_window = frame.window;
  // The window exists before the host is listed: the input thread reads
  // it under the registry lock.
  host->window = vesk_x11_create_window(frame.window, !container);
  if (container) {
    host->provider_connection = vesk_x11_connect();
    if (host->provider_connection == nullptr)
      vesk_failure_note("Cannot open the X connection a container's provider draws on");
  }
  registry_add(host);
  vesk_host_set_surface_host(surface, host);
  bool made = host->window != 0 && (!container || host->provider_connection != nullptr);
  return vesk_host_create_finish(host, made, start_thread);
}

bool vesk_host_configure(vesk_host *host, uint64_t window_hint,
                         const char *frame_title, double frame_width,
                         double frame_height,
                         const vesk_surface_config *config) noexcept {
  if (host == nullptr || config == nullptr || host->window == 0 ||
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

void vesk_host_destroy(vesk_host *host) noexcept {
  if (host == nullptr || !registry_retire(host))
    return;
  host->destroyed.store(1);
  host->visible.store(0);
  vesk_x11_input_forget(host);
  // Before the provider destroys windows of its own that may hold it.
  restore_frame_focus(host);
  vesk_surface *surface = host->surface;
  if (host->container_mode)
    vesk_core_destroy_provider_state(surface);
  if (host->has_thread)
    end_thread(host);
  vesk_x11_destroy_window(host->window);
  vesk_host_release(host);
}
