// SPDX-License-Identifier: GPL-3.0-or-later
// The registry of hosts every window system shares: every live host and
// every host whose render thread still runs.  Input threads find hosts in
// it by window, and the process-exit handler stops and joins the render
// threads listed there.  Live-list changes come from the Emacs main
// thread; render threads report their end; lookups come from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/vesk_dispatch.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_host_base.h"

namespace {

using ms = std::chrono::milliseconds;

// `lock` guards `first`, `running` and every host's registry entry.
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

void thread_ended(vesk_host *host) noexcept {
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

std::once_flag g_exit_once;

// Ask every running render thread to end and wait, bounded, until all have
// reported their end: threads still rendering while the GPU library tears
// itself down make the process abort on exit.  Those still owned by a live
// host are joined too, so not even their thread exit runs alongside the
// handlers that follow.  The window systems' own threads go first: they
// may still be pushing events into the surfaces.  Runs on the thread that
// calls exit, the Emacs main thread, which alone joins.
void stop_all_at_exit() noexcept {
  for (int32_t i = 0; i < vesk_host_table_count; i++)
    if (vesk_host_table[i]->stop_at_exit != nullptr)
      vesk_host_table[i]->stop_at_exit();
  registry &r = the_registry();
  std::unique_lock<std::mutex> hold(r.lock);
  for (vesk_host *h = r.first; h != nullptr; h = h->reg_next) {
    if (!h->listed_running)
      continue;
    h->stop.store(1);
    vesk_host_requests_wake(&h->requests);
  }
  r.cv.wait_for(hold, ms(VESK_HOST_JOIN_MS), [&r] { return r.running == 0; });
  for (vesk_host *h = r.first; h != nullptr; h = h->reg_next)
    if (h->listed_live && !h->listed_running)
      h->ops->join_thread(h);
}

} // namespace

void vesk_host_registry_add(vesk_host *host) noexcept {
  registry &r = the_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  host->listed_live = true;
  host->reg_prev = nullptr;
  host->reg_next = r.first;
  if (r.first != nullptr)
    r.first->reg_prev = host;
  r.first = host;
}

bool vesk_host_registry_retire(vesk_host *host) noexcept {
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

vesk_host *vesk_host_registry_find(bool (*match)(const vesk_host *host, const void *key) noexcept,
                                   const void *key) noexcept {
  registry &r = the_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (vesk_host *h = r.first; h != nullptr; h = h->reg_next) {
    // A listed live host still holds its owner's reference, and its
    // surface the Lisp handle's, so both can be taken here.
    if (h->listed_live && h->destroyed.load() == 0 && match(h, key)) {
      h->refs.fetch_add(1);
      vesk_surface_retain(h->surface);
      return h;
    }
  }
  return nullptr;
}

void vesk_host_registry_done(vesk_host *host) noexcept {
  vesk_surface_release(host->surface);
  vesk_host_release(host);
}

bool vesk_host_thread_start(vesk_host *host, bool (*spawn)(vesk_host *host) noexcept) noexcept {
  host->refs.fetch_add(1);
  vesk_surface_retain(host->surface);
  {
    registry &r = the_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    host->listed_running = true;
    r.running++;
  }
  if (!spawn(host)) {
    thread_ended(host);
    vesk_surface_release(host->surface);
    host->refs.fetch_sub(1);
    return false;
  }
  return vesk_host_requests_wait_start(&host->requests);
}

void vesk_host_thread_exit(vesk_host *host, bool attached) noexcept {
  vesk_surface *surface = host->surface;
  vesk_host_requests_refuse(&host->requests);
  vesk_core_destroy_provider_state(surface);
  vesk_core_destroy_blitter(surface);
  if (attached)
    vesk_gpu_thread_detach(&surface->gpu_context);
  vesk_host_requests_finished(&host->requests);
  thread_ended(host);
  vesk_surface_release(surface);
  vesk_host_release(host);
}

void vesk_host_register_exit_handler() noexcept {
  std::call_once(g_exit_once, [] {
    the_registry();
    std::atexit(stop_all_at_exit);
  });
}
