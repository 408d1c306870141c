// SPDX-License-Identifier: GPL-3.0-or-later
// The threads of the hosts that run on POSIX threads (X11, Wayland):
// render threads, started with pthread_create, ended within a bounded
// wait on destroy, joined at process exit; and each window system's one
// input reader, woken through a pipe and stopped at exit within a bounded
// wait.  Emacs main thread, except the bodies, which are the threads
// themselves, and the wake-up, which any thread may send.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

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

// A window system's input reader thread.  `lock` guards `started`,
// `ended` and `thread`; its owner may hold it around start-up steps of its
// own.  The thread reads `stop` and the pipe's read end.
struct vesk_host_reader {
  std::mutex lock;
  std::condition_variable ended_cv;
  bool started;
  bool ended;
  pthread_t thread;
  int wake_read = -1, wake_write = -1;
  std::atomic<int32_t> stop;
};
// Under `lock`: make the wake-up pipe and start `fn` named `name`; false,
// with nothing left behind, when either fails.
bool vesk_host_reader_spawn(vesk_host_reader *r, void *(*fn)(void *arg) noexcept,
                            const char *name) noexcept;
// Wake the thread from its poll; nothing before it started.
void vesk_host_reader_wake(vesk_host_reader *r) noexcept;
// The thread, once woken: empty the pipe.
void vesk_host_reader_drain(vesk_host_reader *r) noexcept;
// The thread's last act.
void vesk_host_reader_ended(vesk_host_reader *r) noexcept;
// Under `lock`, held by `hold`: ask the thread to stop and wait for it at
// most VESK_HOST_JOIN_MS; one that has not ended by then is left alone
// rather than joined forever.  It is not started again.
void vesk_host_reader_stop(vesk_host_reader *r, std::unique_lock<std::mutex> &hold) noexcept;
