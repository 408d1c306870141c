// SPDX-License-Identifier: GPL-3.0-or-later
// The threads of the POSIX hosts (vesk_host_pthread.h).

#include "host/vesk_host_pthread.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/vesk_failure.h"

bool vesk_host_pthread_spawn(vesk_host_pthread *t, void *(*fn)(void *arg) noexcept,
                             vesk_host *host) noexcept {
  if (int error = pthread_create(&t->thread, nullptr, fn, host)) {
    vesk_failure_note("Cannot start the render thread: %s", std::strerror(error));
    return false;
  }
  t->started = true;
  return true;
}

void vesk_host_pthread_end(vesk_host *host, vesk_host_pthread *t) noexcept {
  if (!t->started)
    return;
  t->started = false;
  if (vesk_host_requests_wait_finish(&host->requests, &host->stop))
    pthread_join(t->thread, nullptr);
  else
    pthread_detach(t->thread);
}

void vesk_host_pthread_join(vesk_host_pthread *t) noexcept {
  if (t->started) {
    pthread_join(t->thread, nullptr);
    t->started = false;
  }
}

void vesk_host_pthread_loop(vesk_host *host, bool (*may_draw)(void *user) noexcept,
                            void (*draw)(void *user, int32_t width, int32_t height,
                                         bool resized) noexcept,
                            void *user) noexcept {
  vesk_host_loop loop;
  vesk_host_loop_init(&loop, host);
  loop.may_draw = may_draw;
  loop.draw = draw;
  loop.user = user;
  vesk_host_render_loop(&loop);
}

void vesk_host_pthread_body(vesk_host *host,
                            bool (*start_up)(vesk_host *host, bool *attached) noexcept,
                            void (*loop)(vesk_host *host) noexcept) noexcept {
  bool attached = false;
  if (start_up(host, &attached))
    loop(host);
  vesk_host_thread_exit(host, attached);
}

namespace {

void close_pipe(vesk_host_reader *r) noexcept {
  close(r->wake_read);
  close(r->wake_write);
  r->wake_read = r->wake_write = -1;
}

} // namespace

// pthread_create, as for render threads: failure is an answer, and then
// surfaces simply receive no input.
bool vesk_host_reader_spawn(vesk_host_reader *r, void *(*fn)(void *arg) noexcept,
                            const char *name) noexcept {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  r->wake_read = fds[0];
  r->wake_write = fds[1];
  if (pthread_create(&r->thread, nullptr, fn, nullptr) != 0) {
    close_pipe(r);
    return false;
  }
  // Named for debuggers and for the tests that watch it end.
  pthread_setname_np(r->thread, name);
  r->started = true;
  return true;
}

void vesk_host_reader_wake(vesk_host_reader *r) noexcept {
  const char byte = 1;
  if (r->wake_write >= 0)
    (void)!write(r->wake_write, &byte, 1);
}

void vesk_host_reader_drain(vesk_host_reader *r) noexcept {
  char buf[64];
  while (read(r->wake_read, buf, sizeof buf) > 0) {
  }
}

void vesk_host_reader_ended(vesk_host_reader *r) noexcept {
  {
    std::lock_guard<std::mutex> hold(r->lock);
    r->ended = true;
  }
  r->ended_cv.notify_all();
}

// A second stop finds `stop` set and does nothing, so the thread is
// joined once at most.
void vesk_host_reader_stop(vesk_host_reader *r, std::unique_lock<std::mutex> &hold) noexcept {
  if (!r->started || r->stop.exchange(1) != 0)
    return;
  vesk_host_reader_wake(r);
  if (!r->ended_cv.wait_for(hold, std::chrono::milliseconds(VESK_HOST_JOIN_MS),
                            [r] { return r->ended; }))
    return;
  pthread_join(r->thread, nullptr);
  close_pipe(r);
}
