// SPDX-License-Identifier: GPL-3.0-or-later
// The render threads of the POSIX hosts (vesk_host_pthread.h).

#include "host/vesk_host_pthread.h"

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
