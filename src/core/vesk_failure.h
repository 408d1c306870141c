// SPDX-License-Identifier: GPL-3.0-or-later
// The last native failure of the process: why a device, a window, a render
// thread, a context or a program could not be made, written where it failed
// so that Lisp can say why a surface could not be made instead of only that
// it could not.  Any thread writes it (render threads do, during start-up);
// the Emacs main thread reads it.  One bounded string under one lock: a later
// failure replaces an earlier one, and `count` tells a caller whether any
// was written while it worked.  Header only, so that every build that takes
// a failing file (the module, the tests, the fuzzers) has it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

constexpr size_t k_failure_size = 1024; // with the terminator; longer is cut

struct vesk_failure_record {
  std::mutex lock; // guards both fields, held only to copy
  char text[k_failure_size];
  uint64_t count; // failures written so far
};

inline vesk_failure_record g_failure;

// Record a failure as printf would format it.
[[gnu::format(printf, 1, 2)]] inline void vesk_failure_note(const char *format, ...) noexcept {
  char text[k_failure_size];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(g_failure.lock);
  std::memcpy(g_failure.text, text, sizeof text);
  g_failure.count++;
}

inline uint64_t vesk_failure_count() noexcept {
  std::lock_guard<std::mutex> hold(g_failure.lock);
  return g_failure.count;
}

// Copy the last failure into `out` (`size` bytes with the terminator);
// false, with `out` empty, when none was recorded.
inline bool vesk_failure_copy(char *out, size_t size) noexcept {
  if (out == nullptr || size == 0)
    return false;
  std::lock_guard<std::mutex> hold(g_failure.lock);
  snprintf(out, size, "%s", g_failure.count != 0 ? g_failure.text : "");
  return g_failure.count != 0;
}

// A failure that lasts as long as the process (a device that could not be
// made), kept when it first happens and recorded again for every later
// caller that runs into it.  Written once by the one-time set-up that
// failed, read-only afterwards.
struct vesk_failure_kept {
  char text[k_failure_size];
};

// Keep the failure recorded since `count` was read, if any was.
inline void vesk_failure_keep(vesk_failure_kept *kept, uint64_t count) noexcept {
  if (vesk_failure_count() != count)
    vesk_failure_copy(kept->text, sizeof kept->text);
}

// Record the kept failure again; nothing when none was kept.
inline void vesk_failure_repeat(const vesk_failure_kept *kept) noexcept {
  if (kept->text[0] != '\0')
    vesk_failure_note("%s", kept->text);
}
