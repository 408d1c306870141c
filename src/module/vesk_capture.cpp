// SPDX-License-Identifier: GPL-3.0-or-later
// Lisp functions that hand pixels back to Lisp: a surface read back as
// RGBA or as a TIFF or PNG file, TIFF encoding of caller-supplied RGBA
// bytes, and the canvas-blit placeholder.  Emacs main thread; grabs block it until the
// render thread has drawn the frame or the host's wait ends.

#include <cstdlib>

#include "core/vesk_tiff.h"
#include "text/vesk_text.h"
#include "host/vesk_host.h"
#include "module/vesk_lisp.h"
#include "module/vesk_surface.h"

namespace {

// A malloc'd buffer as a unibyte string; the buffer is freed either way.
emacs_value take_unibyte(emacs_env *env, uint8_t *data, uint64_t size) noexcept {
  emacs_value str = env->make_unibyte_string(
      env, reinterpret_cast<const char *>(data), static_cast<ptrdiff_t>(size));
  std::free(data);
  return str;
}

constexpr intmax_t k_grab_max_side = 4096;

// Read the surface back at WIDTH x HEIGHT into a malloc'd RGBA buffer.
uint8_t *grab(emacs_env *env, emacs_value *args, int32_t *width,
              int32_t *height) noexcept {
  vesk_surface *surface = e_get_surf(env, args[0]);
  intmax_t w = env->extract_integer(env, args[1]);
  intmax_t h = env->extract_integer(env, args[2]);
  if (surface == nullptr || surface->host == nullptr || !e_ok(env) || w < 1 ||
      h < 1 || w > k_grab_max_side || h > k_grab_max_side)
    return nullptr;
  auto *rgba = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(w * h * 4)));
  if (rgba == nullptr)
    return nullptr;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  if (!vesk_host_grab_rgba(surface->host, *width, *height, rgba)) {
    std::free(rgba);
    return nullptr;
  }
  return rgba;
}

// A file encoder: malloc'd bytes and their size, or null.
using encode_fn = uint8_t *(*)(const uint8_t *rgba, int32_t width, int32_t height,
                               uint64_t *size) noexcept;

// The surface read back as in grab, then encoded as a file.
emacs_value snapshot(emacs_env *env, emacs_value *args, encode_fn encode) noexcept {
  int32_t width = 0, height = 0;
  uint8_t *rgba = grab(env, args, &width, &height);
  if (rgba == nullptr)
    return g_syms.nil;
  uint64_t size = 0;
  uint8_t *file = encode(rgba, width, height, &size);
  std::free(rgba);
  return file != nullptr ? take_unibyte(env, file, size) : g_syms.nil;
}

} // namespace

emacs_value f_surface_grab_rgba(emacs_env *env, ptrdiff_t, emacs_value *args,
                                void *) noexcept {
  int32_t width = 0, height = 0;
  uint8_t *rgba = grab(env, args, &width, &height);
  if (rgba == nullptr)
    return g_syms.nil;
  return take_unibyte(env, rgba, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
}

emacs_value f_surface_snapshot_tiff(emacs_env *env, ptrdiff_t, emacs_value *args,
                                    void *) noexcept {
  return snapshot(env, args, vesk_encode_tiff_rgb24);
}

// Alpha is kept, so a transparent surface's snapshot stays transparent.
emacs_value f_surface_snapshot_png(emacs_env *env, ptrdiff_t, emacs_value *args,
                                   void *) noexcept {
  return snapshot(env, args, vesk_image_encode_png);
}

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
