// SPDX-License-Identifier: GPL-3.0-or-later
// Tagged call values: Lisp values into vesk_val records for a provider,
// and a provider's vesk_val back into a Lisp value.  Owned payloads come
// from malloc; vesk_val_free is the one place they are released.

#include <cstdlib>
#include <cstring>

#include "module/vesk_lisp.h"

namespace {

// Unibyte strings this short and of plain non-NUL ASCII reach providers as
// strings; anything else as bytes.
constexpr ptrdiff_t k_ascii_string_max = 4096;

bool plain_ascii(const uint8_t *bytes, ptrdiff_t length) noexcept {
  for (ptrdiff_t i = 0; i < length; i++)
    if (bytes[i] < 1 || bytes[i] > 127)
      return false;
  return true;
}

void set_float_vector(emacs_env *env, emacs_value vector, vesk_val *out) noexcept {
  ptrdiff_t n = env->vec_size(env, vector);
  out->type = VESK_VAL_FLOAT_VECTOR;
  if (n <= 0)
    return;
  auto *floats = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
  if (floats == nullptr) {
    out->type = VESK_VAL_NIL;
    return;
  }
  for (ptrdiff_t i = 0; i < n; i++)
    floats[i] = static_cast<float>(e_num(env, env->vec_get(env, vector, i)));
  out->owned = 1;
  out->u.floats = floats;
  out->length = n;
}

void set_string(emacs_env *env, emacs_value string, vesk_val *out) noexcept {
  ptrdiff_t length = 0;
  if (env->is_not_nil(env, e_call(env, g_syms.multibyte_string_p, 1, &string))) {
    char *copy = e_copy_str(env, string, &length);
    if (copy == nullptr)
      return;
    *out = {VESK_VAL_STRING, 1, {}, length};
    out->u.string = copy;
    return;
  }
  uint8_t *bytes = e_copy_unibyte(env, string, &length);
  if (bytes == nullptr)
    return;
  bool text = length <= k_ascii_string_max && plain_ascii(bytes, length);
  *out = {text ? VESK_VAL_STRING : VESK_VAL_BYTES, 1, {}, length};
  out->u.bytes = bytes;
}

void set_symbol(emacs_env *env, emacs_value symbol, vesk_val *out) noexcept {
  emacs_value name = e_call(env, g_syms.symbol_name, 1, &symbol);
  ptrdiff_t length = 0;
  char *copy = e_copy_str(env, name, &length);
  if (copy == nullptr)
    return;
  *out = {VESK_VAL_SYMBOL, 1, {}, length};
  out->u.string = copy;
}

emacs_value make_float_vector(emacs_env *env, const vesk_val *value) noexcept {
  ptrdiff_t n = value->u.floats != nullptr && value->length > 0
                    ? static_cast<ptrdiff_t>(value->length)
                    : 0;
  emacs_value pair[2] = {env->make_integer(env, n), g_syms.nil};
  emacs_value vector = e_call(env, g_syms.make_vector, 2, pair);
  for (ptrdiff_t i = 0; i < n && e_ok(env); i++)
    env->vec_set(env, vector, i, env->make_float(env, value->u.floats[i]));
  return vector;
}

} // namespace

void e_to_vesk_val(emacs_env *env, emacs_value value, vesk_val *out) noexcept {
  *out = {};
  if (!env->is_not_nil(env, value))
    return;
  if (env->eq(env, value, g_syms.t)) {
    out->type = VESK_VAL_BOOL;
    out->u.boolean = 1;
    return;
  }
  emacs_value type = env->type_of(env, value);
  if (env->eq(env, type, g_syms.vector))
    set_float_vector(env, value, out);
  else if (env->eq(env, type, g_syms.string))
    set_string(env, value, out);
  else if (env->eq(env, type, g_syms.integer)) {
    out->type = VESK_VAL_INTEGER;
    out->u.integer = env->extract_integer(env, value);
  } else if (env->eq(env, type, g_syms.float_)) {
    out->type = VESK_VAL_FLOAT;
    out->u.number = env->extract_float(env, value);
  } else if (env->eq(env, type, g_syms.symbol))
    set_symbol(env, value, out);
}

emacs_value vesk_val_to_e(emacs_env *env, const vesk_val *value) noexcept {
  switch (value->type) {
  case VESK_VAL_BOOL:
    return value->u.boolean != 0 ? g_syms.t : g_syms.nil;
  case VESK_VAL_INTEGER:
    return env->make_integer(env, value->u.integer);
  case VESK_VAL_FLOAT:
    return env->make_float(env, value->u.number);
  case VESK_VAL_STRING:
    if (value->u.string == nullptr)
      return g_syms.nil;
    return env->make_string(env, value->u.string,
                            value->length > 0
                                ? static_cast<ptrdiff_t>(value->length)
                                : static_cast<ptrdiff_t>(std::strlen(value->u.string)));
  case VESK_VAL_SYMBOL:
    if (value->u.string == nullptr || value->u.string[0] == '\0')
      return g_syms.nil;
    return e_intern(env, value->u.string);
  case VESK_VAL_FLOAT_VECTOR:
    return make_float_vector(env, value);
  case VESK_VAL_BYTES:
    if (value->u.bytes == nullptr || value->length <= 0)
      return env->make_unibyte_string(env, "", 0);
    return env->make_unibyte_string(env, reinterpret_cast<const char *>(value->u.bytes),
                                    static_cast<ptrdiff_t>(value->length));
  default:
    return g_syms.nil;
  }
}

void vesk_val_free(vesk_val *value) noexcept {
  if (value == nullptr || value->owned == 0)
    return;
  if (value->type >= VESK_VAL_STRING && value->type <= VESK_VAL_BYTES)
    std::free(value->u.ptr);
  value->u.ptr = nullptr;
  value->owned = 0;
  value->type = VESK_VAL_NIL;
}
