// SPDX-License-Identifier: GPL-3.0-or-later
// The surface object behind every Lisp surface handle: one provider and its
// state, one native host, the configuration Lisp last set, the drawable
// size, the staged pixel frames and the event ring.  Reference counted:
// the Lisp handle holds one reference; a render thread or a pending
// request that must outlive teardown holds another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "core/vesk_pixel_formats.h"
#include "vesk_abi.h"

struct vesk_host;

#define VESK_MAX_HOLES 16
#define VESK_EVENT_RING 256
#define VESK_STAGE_MAX_SIDE 8192

// The key symbol's name of a key event ("Escape", "a"), cut to fit.
#define VESK_KEY_NAME_SIZE 32

// What the module keeps of an input event besides the exported record:
// where the pointer was in the frame (the surface's place when the event
// was queued added to the event's own x, y) and a key's name.
struct vesk_event_extra {
  double frame_x, frame_y;
  char key_name[VESK_KEY_NAME_SIZE];
};

struct vesk_hole {
  double x, y, width, height;
};

// What Lisp configured; handed by value to the host.
struct vesk_surface_config {
  double x, y, w, h;                     // frame pixels
  double clip_x, clip_y, clip_w, clip_h; // used when clip_w, clip_h > 0
  uint8_t visible;
  uint8_t transparent;
  double corner_radius;
  int32_t input_enabled;
  int32_t focus_mode;
  int32_t continuous;
  double max_fps;
  float bg_r, bg_g, bg_b, bg_a;
  int32_t holes_count;
  vesk_hole holes[VESK_MAX_HOLES]; // relative to the visible span
};

struct vesk_surface {
  const vesk_provider_vtable *provider;
  void *provider_state;
  char *options;
  // Cleared by teardown before the host is destroyed.  Threads other than
  // the Emacs main thread read it only under a shared hold of host_guard,
  // kept just for a host operation that answers at once or to take a host
  // reference (run_on_gpu waits holding the reference, not the guard), so
  // teardown never frees a host in use nor waits for a caller.
  vesk_host *host;
  std::shared_mutex host_guard;
  // The on_event hook's way in from threads that do not own the provider:
  // hook_lock guards `provider` and `provider_state` as hooks read them
  // and `hooks_inside`.  The owner replaces either under it and, before it
  // destroys a state, waits on hook_cv until no hook is inside, for a
  // bounded time (a state a hook stays inside is never destroyed); nothing
  // is held while a hook or destroy runs, so either may call the host API.
  std::mutex hook_lock;
  std::condition_variable hook_cv;
  int32_t hooks_inside;
  vesk_gpu_context gpu_context;
  uint8_t container_mode;
  void *blitter;         // render thread only
  uint64_t blitter_seq;  // staged frame last handed to the blitter

  // Guards config, width/height/scale, the staged store and the event
  // ring.  Held only to copy or exchange; never while calling the host, a
  // provider or the blitter.
  std::mutex lock;
  std::atomic<int32_t> refcount;
  std::atomic<int32_t> destroyed;
  std::atomic<int32_t> in_provider_render;
  std::atomic<int64_t> frame_count;

  vesk_surface_config config;
  int32_t width, height; // device pixels
  double scale;          // device pixels per frame pixel

  // Staged frames for the pixel blitter, tightly packed RGBA.  Uploaders
  // fill `spare` outside the lock and swap it into `front`; the render
  // thread swaps `front` into `back` and uploads from there.
  vesk_buffer staged_front, staged_spare, staged_back;
  int32_t staged_width, staged_height;
  uint64_t staged_seq;      // frames staged so far
  uint64_t staged_back_seq; // the frame in staged_back

  vesk_queued_event events[VESK_EVENT_RING];
  // What Lisp receives of each input event beyond its record, slot for
  // slot with `events`.
  vesk_event_extra event_extras[VESK_EVENT_RING];
  int32_t event_head, event_tail;
  // The logical size and scale the surface was last placed at, as the
  // last resize event told them; `placed` is false before the first
  // placement.  Emacs main thread.
  bool placed;
  double placed_width, placed_height, placed_scale;
};

// vesk_surface_retain and vesk_surface_release are in vesk_abi.h.

// A zeroed surface for `provider` with one reference and the default
// configuration; null when memory runs out.
vesk_surface *vesk_surface_alloc(const vesk_provider_vtable *provider) noexcept;

// Tear the surface down once; later calls do nothing.  The memory stays
// until the last reference goes.
void vesk_surface_teardown(vesk_surface *surface) noexcept;

// The user-pointer finalizer of surface handles; it also identifies them.
void vesk_surface_finalizer(void *ptr) noexcept;

bool vesk_surface_is_destroyed(const vesk_surface *surface) noexcept;

// Host API entries that act on a surface (any thread).
bool abi_upload_pixels(vesk_surface *surface, const uint8_t *src, int32_t width,
                       int32_t height, int32_t stride, int32_t format) noexcept;
void abi_request_redraw(vesk_surface *surface) noexcept;
void abi_report_presented(vesk_surface *surface) noexcept;
bool abi_get_raw_handle(vesk_surface *surface, vesk_raw_handle *out) noexcept;
bool abi_run_on_gpu(vesk_surface *surface, bool (*fn)(void *user),
                    void *user) noexcept;
void abi_get_surface_state(vesk_surface *surface,
                           vesk_surface_state *out) noexcept;
