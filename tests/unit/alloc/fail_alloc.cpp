// SPDX-License-Identifier: GPL-3.0-or-later
// The interposed allocator behind fail_alloc.h.  glibc's own entry points
// do the work; the counters are thread-local, so other threads (the test
// framework's, the GPU's) never see a failure.

#include <malloc.h>

#include <climits>
#include <cstddef>

#include "fail_alloc.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}

namespace {

thread_local long t_countdown;
thread_local long t_requests;
thread_local bool t_failed;
thread_local int64_t t_live;

bool fail_this_one() noexcept {
  t_requests++;
  if (t_countdown <= 0 || --t_countdown > 0)
    return false;
  t_failed = true;
  return true;
}

int64_t usable(void *ptr) noexcept {
  return ptr != nullptr ? static_cast<int64_t>(malloc_usable_size(ptr)) : 0;
}

} // namespace

void alloc_fail_arm(long nth) noexcept {
  t_countdown = nth;
  t_requests = 0;
  t_failed = false;
}
long alloc_requests() noexcept { return t_requests; }
bool alloc_failed() noexcept { return t_failed; }
void alloc_live_reset() noexcept { t_live = 0; }
int64_t alloc_live_bytes() noexcept { return t_live; }

extern "C" {

void *malloc(size_t size) {
  if (fail_this_one())
    return nullptr;
  void *p = __libc_malloc(size);
  t_live += usable(p);
  return p;
}

void *calloc(size_t count, size_t size) {
  if (fail_this_one())
    return nullptr;
  void *p = __libc_calloc(count, size);
  t_live += usable(p);
  return p;
}

void *realloc(void *ptr, size_t size) {
  if (size > 0 && fail_this_one())
    return nullptr;
  int64_t before = usable(ptr);
  void *p = __libc_realloc(ptr, size);
  if (p != nullptr || size == 0)
    t_live += usable(p) - before;
  return p;
}

void free(void *ptr) {
  t_live -= usable(ptr);
  __libc_free(ptr);
}

} // extern "C"
