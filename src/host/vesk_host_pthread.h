// SPDX-License-Identifier: GPL-3.0-or-later
// The render threads of the hosts that run on POSIX threads (X11,
// Wayland): started with pthread_create, ended within a bounded wait on
// destroy, joined at process exit.  Emacs main thread, except the body,
// which is the render thread itself.
#pragma once

#include <pthread.h>

#include "host/vesk_host_base.h"
#include "host/vesk_host_surface.h"

struct vesk_host_pthread {
  pthread_t thread;
  bool started;
};

// Start `fn` on a new thread with `host` as its argument; false with the
// cause recorded.  pthread_create rather than std::thread: a thread that
// cannot be started must come back as an answer, and std::thread can only
// say so by throwing.
bool vesk_host_pthread_spawn(vesk_host_pthread *t, void *(*fn)(void *arg) noexcept,
                             vesk_host *host) noexcept;
// Wait at most VESK_HOST_JOIN_MS for the render thread's end sequence; a
// thread still busy then is left to finish on its own references to the
// host and the surface.
void vesk_host_pthread_end(vesk_host *host, vesk_host_pthread *t) noexcept;
// At process exit: join the finished thread.
void vesk_host_pthread_join(vesk_host_pthread *t) noexcept;

// The render loop of `host` with the window system's part of a draw
// (vesk_host_loop) over `user`.
void vesk_host_pthread_loop(vesk_host *host, bool (*may_draw)(void *user) noexcept,
                            void (*draw)(void *user, int32_t width, int32_t height,
                                         bool resized) noexcept,
                            void *user) noexcept;

// A render thread's whole life: `start_up` attaches the GPU (telling in
// `attached` whether it did) and answers whether the thread is ready,
// `loop` draws until asked to stop, and the exit sequence follows.
void vesk_host_pthread_body(vesk_host *host,
                            bool (*start_up)(vesk_host *host, bool *attached) noexcept,
                            void (*loop)(vesk_host *host) noexcept) noexcept;
