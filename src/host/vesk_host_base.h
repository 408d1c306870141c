// SPDX-License-Identifier: GPL-3.0-or-later
// The part of a host every window system has, the table of operations
// each window system fills, and what every host does alike, written once:
// the contract operations that need no more than the shared part
// (vesk_host_base.cpp), the choice of host (vesk_host_table.cpp) and the
// registry of live hosts with the exit join (vesk_host_registry.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/vesk_host.h"
#include "host/vesk_host_requests.h"
#include "host/vesk_host_surface.h"

struct vesk_host_ops;

// The part of a host every window system has; each window system's host
// record extends it.  `ops` says which window system made it.
struct vesk_host {
  // Set at creation, read-only afterwards.
  const vesk_host_ops *ops;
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

  // Registry entry (registry lock): the host is listed while it is live
  // (created and not yet destroyed) or its render thread runs.
  bool listed_live;
  bool listed_running;
  vesk_host *reg_prev, *reg_next;
};

// One window system's host, as a table of what differs between them.
// Each backend defines one as a constant; every entry is required.
struct vesk_host_ops {
  const char *name; // "x11", "wayland", "win32": for messages
  // Whether it makes container surfaces, whose provider draws into a
  // window of its own with the window system's own calls.
  bool containers;
  // Whether the display this Emacs runs on is this window system's.  Cheap
  // and without side effects beyond loading what it probes.
  bool (*serves)() noexcept;
  // Whether the window system and the GPU device can be used.
  bool (*gpu_usable)() noexcept;
  // Whether a frame window of this process can be found.
  bool (*any_frame)() noexcept;
  // What the window system offers; the GPU device is initialised first.
  vesk_host_caps (*caps)() noexcept;
  // The contract operations of the same names (vesk_host.h).
  vesk_host *(*create)(vesk_surface *surface) noexcept;
  bool (*configure)(vesk_host *host, uint64_t window_hint, const char *frame_title,
                    double frame_width, double frame_height,
                    const vesk_surface_config *config) noexcept;
  // End a host that was live, now retired with `destroyed` set: its
  // thread, its window, and the owner's reference.
  void (*destroy)(vesk_host *host) noexcept;
  // Destroy and free a host no one holds any more.
  void (*free)(vesk_host *host) noexcept;
  // The kind, window and connection of a live host's raw handle.
  void (*fill_raw_handle)(vesk_host *host, vesk_raw_handle *out) noexcept;
  // Show a changed cursor code on a live host's window.
  void (*show_cursor)(vesk_host *host, int32_t code) noexcept;
  // At process exit, before render threads are stopped: end the window
  // system's own threads (input readers).  May be null.
  void (*stop_at_exit)() noexcept;
  // At process exit: join the finished render thread of a live host.
  void (*join_thread)(vesk_host *host) noexcept;
};

// The hosts this build carries, in the order they are asked whether they
// serve this Emacs; the first is the build's default.
extern const vesk_host_ops *const vesk_host_table[];
extern const int32_t vesk_host_table_count;

// The host that serves this Emacs's display; the build's default when
// none says it does.
const vesk_host_ops *vesk_host_pick() noexcept;

// A fresh host of `surface` made by `ops`, with the owner's reference.
void vesk_host_base_init(vesk_host *host, const vesk_host_ops *ops,
                         vesk_surface *surface) noexcept;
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
bool vesk_host_thread_ready(vesk_host *host, bool attached) noexcept;
// The render loop's view of the shared fields; the caller adds its own
// may_draw, draw and user.
void vesk_host_loop_init(vesk_host_loop *loop, vesk_host *host) noexcept;

// The registry (vesk_host_registry.cpp): every live host and every host
// whose render thread still runs.  Its lock may be held while taking a
// host's requests lock, never the other way round.

// List a new host as live, once its window exists.
void vesk_host_registry_add(vesk_host *host) noexcept;
// The host stops being live.  False when it was not: a second destroy
// finds it gone from the list without reading the host at all.
bool vesk_host_registry_retire(vesk_host *host) noexcept;
// The live, not destroyed host `match` accepts, with a host reference and
// a surface reference taken for the caller, who gives them back with
// vesk_host_registry_done; null when there is none.  `match` runs under
// the registry lock.
vesk_host *vesk_host_registry_find(bool (*match)(const vesk_host *host, const void *key) noexcept,
                                   const void *key) noexcept;
void vesk_host_registry_done(vesk_host *host) noexcept;

// Start the render thread through `spawn`, which starts a thread that runs
// the host's render thread function, and wait until it is ready.  The
// thread holds a host and a surface reference and is listed as running
// until it calls vesk_host_thread_exit; when `spawn` fails, nothing is
// left behind.  Emacs main thread.
bool vesk_host_thread_start(vesk_host *host, bool (*spawn)(vesk_host *host) noexcept) noexcept;
// The render thread's last act: no request is taken any more; the
// provider state, the blitter and the GPU context (when `attached`) go, on
// this thread; the thread is no longer listed as running, so the exit
// handler stops waiting for it; and its references go.
void vesk_host_thread_exit(vesk_host *host, bool attached) noexcept;
// Once per process, after the GPU device exists: atexit handlers run in
// reverse order, so this one stops the render threads before the GPU
// library's own handlers tear its state down.
void vesk_host_register_exit_handler() noexcept;
