// SPDX-License-Identifier: GPL-3.0-or-later
// The requests a host hands to its render thread: callers post into a
// slot and wait, withdrawing or abandoning on time-out; the thread takes
// posted requests at the start of a pass and answers them.  Lock held only
// to copy; never while calling the provider or the GPU.

#include "host/vesk_host_requests.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/vesk_dispatch.h"
#include "core/vesk_failure.h"

namespace {

using clock_type = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

// Hand a request to the render thread through `slot` and wait for the
// answer, VESK_HOST_REQUEST_MS in all.  A request the thread has not taken
// yet is withdrawn on time-out.  One it is running is either waited for to
// the end (`finish_running`: a run-on-GPU function works on the caller's
// data, which must outlive it) or marked abandoned, and the thread then
// drops the answer without touching the caller's buffer (a grab).
bool ask_thread(vesk_host_requests *rq, vesk_host_slot *slot,
                const vesk_host_slot *request, bool finish_running) noexcept {
  const clock_type::time_point deadline = clock_type::now() + ms(VESK_HOST_REQUEST_MS);
  std::unique_lock<std::mutex> hold(rq->lock);
  // Another caller's request may still hold the slot.
  rq->done_cv.wait_until(hold, deadline, [rq, slot] {
    return slot->state == VESK_HOST_SLOT_FREE || rq->ended || rq->held;
  });
  if (slot->state != VESK_HOST_SLOT_FREE || rq->ended || rq->held)
    return false;
  *slot = *request;
  slot->state = VESK_HOST_SLOT_POSTED;
  slot->abandoned = false;
  rq->wake = true;
  rq->wake_cv.notify_one();
  rq->done_cv.wait_until(hold, deadline, [rq, slot] {
    return slot->state == VESK_HOST_SLOT_ANSWERED ||
           (slot->state == VESK_HOST_SLOT_POSTED && (rq->ended || rq->held));
  });
  if (finish_running && slot->state == VESK_HOST_SLOT_RUNNING)
    rq->done_cv.wait(hold, [slot] { return slot->state == VESK_HOST_SLOT_ANSWERED; });
  bool result = false;
  switch (slot->state) {
  case VESK_HOST_SLOT_ANSWERED:
    result = slot->result;
    [[fallthrough]];
  case VESK_HOST_SLOT_POSTED:
    slot->state = VESK_HOST_SLOT_FREE;
    slot->out = nullptr;
    rq->done_cv.notify_all();
    break;
  default:
    slot->abandoned = true;
    break;
  }
  return result;
}

// Take a posted request into `into` (RUNNING when there was one); the
// slot stays busy until `answer`.  Under the lock.
void take(vesk_host_slot *slot, vesk_host_slot *into) noexcept {
  *into = *slot;
  into->state = VESK_HOST_SLOT_FREE;
  if (slot->state == VESK_HOST_SLOT_POSTED) {
    slot->state = VESK_HOST_SLOT_RUNNING;
    into->state = VESK_HOST_SLOT_RUNNING;
  }
}

// Hand the answer over, copying the grabbed pixels into the caller's
// buffer only while the caller still waits for them: its wait ends under
// this same lock, so the buffer cannot go away during the copy.
void answer(vesk_host_requests *rq, vesk_host_slot *slot, bool result,
            const uint8_t *pixels, size_t bytes) noexcept {
  {
    std::lock_guard<std::mutex> hold(rq->lock);
    if (slot->abandoned) {
      slot->state = VESK_HOST_SLOT_FREE;
      slot->abandoned = false;
    } else {
      if (result && pixels != nullptr)
        std::memcpy(slot->out, pixels, bytes);
      slot->result = result;
      slot->state = VESK_HOST_SLOT_ANSWERED;
    }
  }
  rq->done_cv.notify_all();
}

// The grab draws into a buffer of the thread's own, so a caller that gave
// up can free its buffer at once.
void serve_grab(vesk_host_requests *rq, vesk_surface *surface,
                const vesk_host_slot *grab) noexcept {
  size_t bytes = static_cast<size_t>(grab->width) *
                 static_cast<size_t>(grab->height) * 4;
  auto *pixels = static_cast<uint8_t *>(std::malloc(bytes));
  bool result = pixels != nullptr &&
                vesk_core_grab_rgba(surface, grab->width, grab->height, pixels);
  answer(rq, &rq->grab, result, pixels, bytes);
  std::free(pixels);
}

// The requests this thread serves, on a render thread; else null.
thread_local const vesk_host_requests *t_serving;

} // namespace

void vesk_host_requests_wake(vesk_host_requests *rq) noexcept {
  {
    std::lock_guard<std::mutex> hold(rq->lock);
    rq->wake = true;
  }
  rq->wake_cv.notify_one();
}

void vesk_host_requests_set_size(vesk_host_requests *rq, int32_t width,
                                 int32_t height, double scale) noexcept {
  std::lock_guard<std::mutex> hold(rq->lock);
  rq->width = width;
  rq->height = height;
  rq->scale = scale;
}

double vesk_host_requests_scale(vesk_host_requests *rq) noexcept {
  std::lock_guard<std::mutex> hold(rq->lock);
  return rq->scale;
}

bool vesk_host_requests_wait_start(vesk_host_requests *rq) noexcept {
  std::unique_lock<std::mutex> hold(rq->lock);
  rq->done_cv.wait_for(hold, ms(VESK_HOST_START_MS), [rq] { return rq->started; });
  if (!rq->started)
    vesk_failure_note("The render thread did not report ready within %d ms",
                      VESK_HOST_START_MS);
  return rq->started && rq->ready;
}

bool vesk_host_requests_wait_finish(vesk_host_requests *rq,
                                    std::atomic<int32_t> *stop) noexcept {
  stop->store(1);
  std::unique_lock<std::mutex> hold(rq->lock);
  // Callers whose request is not taken yet stop waiting now, not when
  // the thread ends, which a long render may hold up.
  rq->ended = true;
  rq->done_cv.notify_all();
  rq->wake = true;
  rq->wake_cv.notify_one();
  return rq->done_cv.wait_for(hold, ms(VESK_HOST_JOIN_MS), [rq] { return rq->finished; });
}

bool vesk_host_requests_run(vesk_host_requests *rq, bool (*fn)(void *user),
                            void *user) noexcept {
  // The thread cannot wait for itself, and a provider operation on it has
  // its GPU context already: the call is refused at once.
  if (t_serving == rq)
    return false;
  vesk_host_slot request = {};
  request.fn = fn;
  request.user = user;
  return ask_thread(rq, &rq->call, &request, true);
}

bool vesk_host_requests_grab(vesk_host_requests *rq, int32_t width,
                             int32_t height, uint8_t *out) noexcept {
  vesk_host_slot request = {};
  request.width = width;
  request.height = height;
  request.out = out;
  return ask_thread(rq, &rq->grab, &request, false);
}

void vesk_host_requests_bind(vesk_host_requests *rq) noexcept { t_serving = rq; }

void vesk_host_requests_started(vesk_host_requests *rq, bool ready) noexcept {
  {
    std::lock_guard<std::mutex> hold(rq->lock);
    rq->started = true;
    rq->ready = ready;
  }
  rq->done_cv.notify_all();
}

bool vesk_host_requests_next(vesk_host_requests *rq,
                             const std::atomic<int32_t> *stop, int32_t wait_ms,
                             vesk_host_pass *out) noexcept {
  std::unique_lock<std::mutex> hold(rq->lock);
  rq->wake_cv.wait_for(hold, ms(wait_ms), [rq, stop] {
    return rq->wake || stop->load() != 0;
  });
  rq->wake = false;
  if (stop->load() != 0)
    return false;
  out->width = rq->width;
  out->height = rq->height;
  out->scale = rq->scale > 0 ? rq->scale : 1.0;
  take(&rq->call, &out->call);
  take(&rq->grab, &out->grab);
  return true;
}

void vesk_host_requests_serve(vesk_host_requests *rq, vesk_surface *surface,
                              const vesk_host_pass *pass) noexcept {
  if (pass->call.state == VESK_HOST_SLOT_RUNNING)
    answer(rq, &rq->call, pass->call.fn(pass->call.user), nullptr, 0);
  if (pass->grab.state == VESK_HOST_SLOT_RUNNING)
    serve_grab(rq, surface, &pass->grab);
}

void vesk_host_requests_hold(vesk_host_requests *rq, bool held) noexcept {
  {
    std::lock_guard<std::mutex> hold(rq->lock);
    rq->held = held;
  }
  rq->done_cv.notify_all();
}

void vesk_host_requests_refuse(vesk_host_requests *rq) noexcept {
  {
    std::lock_guard<std::mutex> hold(rq->lock);
    rq->ended = true;
  }
  rq->done_cv.notify_all();
}

void vesk_host_requests_finished(vesk_host_requests *rq) noexcept {
  {
    std::lock_guard<std::mutex> hold(rq->lock);
    rq->finished = true;
  }
  rq->done_cv.notify_all();
}
