// SPDX-License-Identifier: GPL-3.0-or-later
// Reading Lisp arguments: numbers, string copies, raw bytes and surface
// handles.  Copies come from malloc and belong to the caller.  Wrong Lisp
// types are left to the module interface, which signals them itself.

#include <cstdlib>
#include <cstring>

#include "module/vesk_lisp.h"
#include "module/vesk_surface.h"

namespace {

// Emacs keeps a raw byte 128..255 of a multibyte string as a character
// in this range; its low byte is the byte.
constexpr intmax_t k_raw_byte_char_min = 0x3FFF80;
constexpr intmax_t k_raw_byte_char_max = 0x3FFFFF;

bool e_is(emacs_env *env, emacs_value value, emacs_value type) noexcept {
  return env->eq(env, env->type_of(env, value), type);
}

} // namespace

bool e_ok(emacs_env *env) noexcept {
  return env->non_local_exit_check(env) == emacs_funcall_exit_return;
}

emacs_value e_call(emacs_env *env, emacs_value fn, ptrdiff_t nargs,
                   emacs_value *args) noexcept {
  return env->funcall(env, fn, nargs, args);
}

double e_num(emacs_env *env, emacs_value value) noexcept {
  if (!e_ok(env))
    return 0.0;
  if (e_is(env, value, g_syms.float_))
    return env->extract_float(env, value);
  if (!e_is(env, value, g_syms.integer))
    return 0.0;
  intmax_t n = env->extract_integer(env, value);
  if (e_ok(env))
    return static_cast<double>(n);
  // A bignum beyond intmax_t: let Lisp widen it.
  env->non_local_exit_clear(env);
  double d = env->extract_float(env, e_call(env, g_syms.float_, 1, &value));
  if (!e_ok(env)) {
    env->non_local_exit_clear(env);
    return 0.0;
  }
  return d;
}

char *e_copy_str(emacs_env *env, emacs_value value,
                 ptrdiff_t *length_out) noexcept {
  if (!env->is_not_nil(env, value))
    return nullptr;
  ptrdiff_t size = 0;
  if (!env->copy_string_contents(env, value, nullptr, &size) || size <= 0)
    return nullptr;
  char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
  if (copy == nullptr)
    return nullptr;
  if (!env->copy_string_contents(env, value, copy, &size)) {
    std::free(copy);
    return nullptr;
  }
  if (length_out != nullptr)
    *length_out = size - 1;
  return copy;
}

uint8_t *e_copy_unibyte(emacs_env *env, emacs_value value,
                        ptrdiff_t *length_out) noexcept {
  if (!e_is(env, value, g_syms.string)) {
    // Let the interface raise its own wrong-type-argument.
    ptrdiff_t ignored = 0;
    env->copy_string_contents(env, value, nullptr, &ignored);
    return nullptr;
  }
  intmax_t length =
      env->extract_integer(env, e_call(env, g_syms.length, 1, &value));
  if (!e_ok(env))
    return nullptr;
  if (length < 1) {
    auto *empty = static_cast<uint8_t *>(std::calloc(1, 1));
    if (empty != nullptr && length_out != nullptr)
      *length_out = 0;
    return empty;
  }
  auto *bytes = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(length) + 1));
  if (bytes == nullptr)
    return nullptr;

  // A string whose UTF-8 form has one byte a character copies in one go,
  // read once: the interface encodes the whole string on every call.  A
  // longer form overflows the room and is refused; such a string is read
  // byte by byte so that raw bytes are not turned into UTF-8.
  ptrdiff_t size = static_cast<ptrdiff_t>(length) + 1;
  if (env->copy_string_contents(env, value, reinterpret_cast<char *>(bytes), &size) &&
      size == length + 1) {
    if (length_out != nullptr)
      *length_out = static_cast<ptrdiff_t>(length);
    return bytes;
  }
  if (!e_ok(env))
    env->non_local_exit_clear(env);

  // Characters 0..255 stand for themselves, in a multibyte string as in a
  // unibyte one, and raw bytes for their byte; any other character cannot
  // be handed over as a byte.
  for (intmax_t i = 0; i < length; i++) {
    emacs_value pair[2] = {value, env->make_integer(env, i)};
    intmax_t c = env->extract_integer(env, e_call(env, g_syms.aref, 2, pair));
    if (c >= k_raw_byte_char_min && c <= k_raw_byte_char_max)
      c &= 0xFF;
    else if (c > 0xFF)
      c = -1;
    if (!e_ok(env) || c < 0) {
      std::free(bytes);
      return nullptr;
    }
    bytes[i] = static_cast<uint8_t>(c);
  }
  bytes[length] = 0;
  if (length_out != nullptr)
    *length_out = static_cast<ptrdiff_t>(length);
  return bytes;
}

vesk_surface *e_get_surf(emacs_env *env, emacs_value value) noexcept {
  if (!env->is_not_nil(env, value))
    return nullptr;
  void *ptr = env->get_user_ptr(env, value);
  if (ptr == nullptr || !e_ok(env))
    return nullptr;
  // Only our own finalizer marks a surface: a foreign user pointer, such
  // as the ABI handle, must never be read as one.
  if (env->get_user_finalizer(env, value) != vesk_surface_finalizer)
    return nullptr;
  auto *surface = static_cast<vesk_surface *>(ptr);
  return vesk_surface_is_destroyed(surface) ? nullptr : surface;
}

emacs_value e_intern(emacs_env *env, const char *name) noexcept {
  bool ascii = true;
  for (const char *p = name; *p != '\0'; p++)
    ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  if (ascii)
    return env->intern(env, name);
  emacs_value str = env->make_string(env, name, std::strlen(name));
  return e_call(env, env->intern(env, "intern"), 1, &str);
}
