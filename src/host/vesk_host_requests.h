// SPDX-License-Identifier: GPL-3.0-or-later
// The requests a host hands to its render thread, and the lock, wake-ups
// and sizes they travel with: one record embedded in each platform's host,
// with the caller's side (post and wait) and the thread's side (take and
// answer) as functions over it.  Platform-free; every host includes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/vesk_host.h"

// A request the render thread serves between two passes.  FREE: the slot
// takes a new request; POSTED: waiting for the thread (the caller may
// still withdraw it); RUNNING: the thread works on it; ANSWERED: `result`
// waits for its caller.
enum vesk_host_slot_state {
  VESK_HOST_SLOT_FREE = 0,
  VESK_HOST_SLOT_POSTED = 1,
  VESK_HOST_SLOT_RUNNING = 2,
  VESK_HOST_SLOT_ANSWERED = 3
};

struct vesk_host_slot {
  int32_t state;
  // The caller stopped waiting while the thread was running the request:
  // the thread drops the answer and frees the slot itself.
  bool abandoned;
  bool result;
  bool (*fn)(void *user); // run-on-GPU slot
  void *user;
  int32_t width, height; // grab slot
  uint8_t *out;          // the caller's buffer, written only while it waits
};

struct vesk_host_requests {
  // Guards every field here.  Held only to copy or exchange, never across
  // a provider, GPU or window-system call or a wait other than on its own
  // condition variables.  The surface's lock is taken only after it is
  // released.
  std::mutex lock;
  std::condition_variable wake_cv; // the render thread waits here
  std::condition_variable done_cv; // creators and requesters wait here
  bool wake;
  bool started; // start-up over, `ready` says how it went
  bool ready;
  bool ended;    // the thread serves no more requests
  bool finished; // the end sequence is over; the thread is about to exit
  bool held;     // the thread destroys a provider state: callers give up
  int32_t width, height; // device pixels
  double scale;          // device pixels per frame pixel
  vesk_host_slot call;
  vesk_host_slot grab;
};

// What one render pass works from, copied under the lock.
struct vesk_host_pass {
  int32_t width, height;
  double scale; // above 0
  vesk_host_slot call;
  vesk_host_slot grab;
};

// Any thread.
void vesk_host_requests_wake(vesk_host_requests *rq) noexcept;
void vesk_host_requests_set_size(vesk_host_requests *rq, int32_t width,
                                 int32_t height, double scale) noexcept;
double vesk_host_requests_scale(vesk_host_requests *rq) noexcept;

// The creator waits at most VESK_HOST_START_MS for the thread's start-up;
// true when it started and is ready.
bool vesk_host_requests_wait_start(vesk_host_requests *rq) noexcept;
// The destroyer asks the thread to stop (through `stop`), refuses the
// requests it has not taken, and waits at most VESK_HOST_JOIN_MS for its
// end sequence; true when it is over.
bool vesk_host_requests_wait_finish(vesk_host_requests *rq,
                                    std::atomic<int32_t> *stop) noexcept;

// Callers: run `fn` on the render thread (waited for to its end once
// running, since it works on the caller's data), or grab the surface's
// pixels into `out` (abandoned when late, so `out` is never written after
// the wait).  Both give up after VESK_HOST_REQUEST_MS, false, and at
// once while the requests are held.  The caller holds a host reference
// throughout.  The render thread's own run requests answer false at once.
bool vesk_host_requests_run(vesk_host_requests *rq, bool (*fn)(void *user),
                            void *user) noexcept;
bool vesk_host_requests_grab(vesk_host_requests *rq, int32_t width,
                             int32_t height, uint8_t *out) noexcept;

// The render thread's side.  Bind first, before the provider state is
// made: the thread serves `rq` from then on.
void vesk_host_requests_bind(vesk_host_requests *rq) noexcept;
void vesk_host_requests_started(vesk_host_requests *rq, bool ready) noexcept;
// Sleep at most `wait_ms` or until woken, then take the next pass; false
// when `stop` is set.
bool vesk_host_requests_next(vesk_host_requests *rq,
                             const std::atomic<int32_t> *stop, int32_t wait_ms,
                             vesk_host_pass *out) noexcept;
// Run and answer the requests the pass took.
void vesk_host_requests_serve(vesk_host_requests *rq, vesk_surface *surface,
                              const vesk_host_pass *pass) noexcept;
// While held, callers waiting for the thread answer false at once and new
// ones are refused; a request the thread runs is still waited for.  Any
// thread.
void vesk_host_requests_hold(vesk_host_requests *rq, bool held) noexcept;
// From here on no request is served: callers still waiting give up at
// once instead of at their time-out.
void vesk_host_requests_refuse(vesk_host_requests *rq) noexcept;
void vesk_host_requests_finished(vesk_host_requests *rq) noexcept;
