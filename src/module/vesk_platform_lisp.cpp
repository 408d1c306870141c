// SPDX-License-Identifier: GPL-3.0-or-later
// Lisp functions that tell what the platform can do and which build the
// module is, measure text with the installed text measurer and pick the
// mouse cursor over a surface.
// Emacs main thread.

#include <cstdlib>
#include <cstring>

#include "core/vesk_dispatch.h"
#include "core/vesk_failure.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_host.h"
#include "module/vesk_events.h"
#include "module/vesk_lisp.h"

namespace {

// Cursor names Lisp may use, in the order they are compared.
struct cursor_name {
  const char *name;
  int32_t code;
};
const cursor_name k_cursor_names[] = {
    {"hand", VESK_CURSOR_HAND},           {"pointer", VESK_CURSOR_HAND},
    {"text", VESK_CURSOR_TEXT},           {"ibeam", VESK_CURSOR_TEXT},
    {"ew-resize", VESK_CURSOR_EW_RESIZE}, {"hdrag", VESK_CURSOR_EW_RESIZE},
    {"ns-resize", VESK_CURSOR_NS_RESIZE}, {"vdrag", VESK_CURSOR_NS_RESIZE},
    {"move", VESK_CURSOR_MOVE},           {"grab", VESK_CURSOR_MOVE},
};

int32_t cursor_code(emacs_env *env, emacs_value cursor) noexcept {
  emacs_value type = env->type_of(env, cursor);
  if (env->eq(env, type, g_syms.integer)) {
    intmax_t n = env->extract_integer(env, cursor);
    return n >= INT32_MIN && n <= INT32_MAX ? static_cast<int32_t>(n)
                                            : VESK_CURSOR_ARROW;
  }
  if (!env->eq(env, type, g_syms.symbol))
    return VESK_CURSOR_ARROW;
  for (const cursor_name &c : k_cursor_names)
    if (env->eq(env, cursor, env->intern(env, c.name)))
      return c.code;
  return VESK_CURSOR_ARROW;
}

emacs_value flag(bool on) noexcept { return on ? g_syms.t : g_syms.nil; }

emacs_value string_or_nil(emacs_env *env, const char *text) noexcept {
  return text != nullptr ? env->make_string(env, text, static_cast<ptrdiff_t>(std::strlen(text)))
                         : g_syms.nil;
}

// Text is measured at this size when Lisp gives none that is positive.
constexpr double k_default_text_size = 13.0;
// Strings that fit are read onto the stack: measuring is called per
// label, and one encoding of the string is the bulk of reading it.
constexpr ptrdiff_t k_text_buffer = 512;

// The UTF-8 of a Lisp string in `buffer` (k_text_buffer bytes) when it
// fits, else in a malloc'd copy also stored in *heap for the caller to
// free; null for nil, and for any other non-string with the interface's
// signal left pending.  A string too long for the buffer is encoded a
// second time.
const char *read_str(emacs_env *env, emacs_value value, char *buffer, char **heap) noexcept {
  if (!env->is_not_nil(env, value))
    return nullptr;
  ptrdiff_t size = k_text_buffer;
  if (env->copy_string_contents(env, value, buffer, &size))
    return buffer;
  // Only a string too long sets the size it needs.
  if (size <= k_text_buffer)
    return nullptr;
  env->non_local_exit_clear(env);
  *heap = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
  if (*heap != nullptr && env->copy_string_contents(env, value, *heap, &size))
    return *heap;
  std::free(*heap);
  *heap = nullptr;
  return nullptr;
}

} // namespace

emacs_value f_gpu_available_p(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept {
  return flag(vesk_host_platform_available());
}

emacs_value f_container_available_p(emacs_env *, ptrdiff_t, emacs_value *,
                                     void *) noexcept {
  return flag(vesk_host_native_container_available());
}

emacs_value f_build_version(emacs_env *env, ptrdiff_t, emacs_value *,
                            void *) noexcept {
  static const char k_build_version[] = VESK_BUILD_VERSION;
  return env->make_string(env, k_build_version, sizeof k_build_version - 1);
}

emacs_value f_platform_info(emacs_env *env, ptrdiff_t, emacs_value *, void *) noexcept {
  vesk_host_caps caps = {};
  vesk_host_get_caps(&caps);
  emacs_value items[] = {
      env->intern(env, ":platform"),     e_intern(env, caps.platform ? caps.platform : ""),
      env->intern(env, ":display"),      e_intern(env, caps.display ? caps.display : ""),
      env->intern(env, ":gpu-api"),      e_intern(env, caps.gpu_api ? caps.gpu_api : ""),
      env->intern(env, ":transparent"),  flag(caps.transparent),
      env->intern(env, ":region-mask"),  flag(caps.region_mask),
      env->intern(env, ":gestures"),     flag(caps.gestures),
      env->intern(env, ":capture-keys"), flag(caps.capture_keys),
      env->intern(env, ":pipe-events"),  flag(vesk_event_channel_open()),
      env->intern(env, ":gpu-renderer"), string_or_nil(env, vesk_gpu_renderer()),
  };
  return env->funcall(env, env->intern(env, "list"),
                      static_cast<ptrdiff_t>(sizeof items / sizeof items[0]), items);
}

emacs_value f_last_failure(emacs_env *env, ptrdiff_t, emacs_value *, void *) noexcept {
  char text[k_failure_size];
  return string_or_nil(env, vesk_failure_copy(text, sizeof text) ? text : nullptr);
}

emacs_value f_surface_set_cursor(emacs_env *env, ptrdiff_t, emacs_value *args,
                                 void *) noexcept {
  vesk_surface *surface = e_get_surf(env, args[0]);
  int32_t code = cursor_code(env, args[1]);
  if (surface == nullptr || surface->host == nullptr || !e_ok(env))
    return g_syms.nil;
  vesk_host_set_cursor(surface->host, code);
  return g_syms.t;
}

emacs_value f_measure_text(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                           void *) noexcept {
  vesk_text_measurer measure = vesk_core_text_measurer();
  if (measure == nullptr || nargs < 2)
    return g_syms.nil;
  char text_buffer[k_text_buffer];
  char *text_heap = nullptr;
  const char *text = read_str(env, args[0], text_buffer, &text_heap);
  if (text == nullptr)
    return g_syms.nil;
  double size = e_num(env, args[1]);
  if (!(size > 0.0))
    size = k_default_text_size;
  char stack_buffer[k_text_buffer];
  char *stack_heap = nullptr;
  const char *stack = nullptr;
  if (nargs > 2 && env->is_not_nil(env, args[2])) {
    stack = read_str(env, args[2], stack_buffer, &stack_heap);
    if (stack != nullptr && stack[0] == '\0')
      stack = nullptr;
  }
  int32_t flags = 0;
  if (nargs > 3 && env->is_not_nil(env, args[3]))
    flags = static_cast<int32_t>(env->extract_integer(env, args[3]));
  float metrics[4] = {};
  bool ok = e_ok(env) && measure(text, static_cast<float>(size), stack, flags, &metrics[0],
                                 &metrics[1], &metrics[2], &metrics[3]);
  std::free(text_heap);
  std::free(stack_heap);
  if (!ok)
    return g_syms.nil;
  emacs_value items[4];
  for (int i = 0; i < 4; ++i)
    items[i] = env->make_float(env, metrics[i]);
  return env->funcall(env, g_syms.vector, 4, items);
}
