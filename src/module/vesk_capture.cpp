// Lisp functions that hand pixels back to Lisp: TIFF encoding of
// caller-supplied RGBA bytes, and the canvas-blit placeholder.

#include <cstdlib>

#include "core/vesk_tiff.h"
#include "module/vesk_lisp.h"

namespace {

// A malloc'd buffer as a unibyte string; the buffer is freed either way.
emacs_value take_unibyte(emacs_env *env, uint8_t *data, uint64_t size) noexcept {
  emacs_value str = env->make_unibyte_string(
      env, reinterpret_cast<const char *>(data), static_cast<ptrdiff_t>(size));
  std::free(data);
  return str;
}

} // namespace

// Kept for callers of an older interface: it takes four arguments and
// reads none of them.
emacs_value f_canvas_blit(emacs_env *, ptrdiff_t, emacs_value *,
                          void *) noexcept {
  return g_syms.nil;
}

emacs_value f_encode_tiff(emacs_env *env, ptrdiff_t, emacs_value *args,
                          void *) noexcept {
  ptrdiff_t length = 0;
  uint8_t *rgba = e_copy_unibyte(env, args[0], &length);
  intmax_t width = env->extract_integer(env, args[1]);
  intmax_t height = env->extract_integer(env, args[2]);
  emacs_value answer = g_syms.nil;
  // Sizes beyond int32 cannot be encoded; 64-bit products cannot overflow
  // once both sides are below 2^31.
  if (rgba != nullptr && e_ok(env) && width > 0 && height > 0 &&
      width <= INT32_MAX && height <= INT32_MAX &&
      static_cast<uint64_t>(length) >=
          static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
    uint64_t size = 0;
    uint8_t *tiff = vesk_encode_tiff_rgb24(rgba, static_cast<int32_t>(width),
                                           static_cast<int32_t>(height), &size);
    if (tiff != nullptr)
      answer = take_unibyte(env, tiff, size);
  }
  std::free(rgba);
  return answer;
}
