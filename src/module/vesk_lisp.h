// SPDX-License-Identifier: GPL-3.0-or-later
// The Lisp side of the module: the cached symbols, the value helpers every
// bound function reads its arguments with, and the bound functions
// themselves.  Emacs main thread only: nothing here may run on another
// thread, since only that thread may touch Lisp values.
#pragma once

#include <cstddef>
#include <cstdint>

#include <emacs-module.h>

#include "vesk_abi.h"

// Symbols compared with eq or called with funcall, interned once per process.
struct vesk_syms {
  bool ready;
  emacs_value nil, t, integer, float_, symbol, string, vector, cons;
  emacs_value car, cdr, nth, length, aref, multibyte_string_p, symbol_name,
      make_vector;
};
extern vesk_syms g_syms;

// Intern and keep the symbol cache; a second environment reuses it.
void vesk_syms_init(emacs_env *env) noexcept;

// True while no signal or throw is pending in env.
bool e_ok(emacs_env *env) noexcept;

// A number as double: floats and integers (bignums too), else 0.0.
double e_num(emacs_env *env, emacs_value value) noexcept;

// A malloc'd NUL-terminated UTF-8 copy of a Lisp string, or null (nil, not
// a string, or no memory).  `length_out`, when given, gets the byte count.
char *e_copy_str(emacs_env *env, emacs_value value,
                 ptrdiff_t *length_out) noexcept;

// A malloc'd copy of a unibyte string's raw bytes plus a NUL, so that bytes
// 128..255 survive.  Null when memory runs out, or when the string holds a
// character that is not a byte.
uint8_t *e_copy_unibyte(emacs_env *env, emacs_value value,
                        ptrdiff_t *length_out) noexcept;

// The live surface behind a handle, or null for nil, a dead handle or a
// user pointer that is not a surface.  Signals for a non-user-pointer.
vesk_surface *e_get_surf(emacs_env *env, emacs_value value) noexcept;

// Intern a UTF-8 name, ASCII or not.
emacs_value e_intern(emacs_env *env, const char *name) noexcept;

// Call a Lisp function by its cached symbol.
emacs_value e_call(emacs_env *env, emacs_value fn, ptrdiff_t nargs,
                   emacs_value *args) noexcept;

// Conversion of call values in both directions.
emacs_value vesk_val_to_e(emacs_env *env, const vesk_val *value) noexcept;
void e_to_vesk_val(emacs_env *env, emacs_value value, vesk_val *out) noexcept;

// Bound Lisp functions, each `vesk--native-...`.
#define VESK_LISP_FN(name)                                                    \
  emacs_value name(emacs_env *env, ptrdiff_t nargs, emacs_value *args,        \
                   void *data) noexcept
VESK_LISP_FN(f_version);
VESK_LISP_FN(f_gpu_available_p);
VESK_LISP_FN(f_container_available_p);
VESK_LISP_FN(f_platform_info);
VESK_LISP_FN(f_abi_handle);
VESK_LISP_FN(f_providers);
VESK_LISP_FN(f_set_event_channel);
VESK_LISP_FN(f_surface_create);
VESK_LISP_FN(f_surface_configure);
VESK_LISP_FN(f_surface_set_provider);
VESK_LISP_FN(f_surface_call);
VESK_LISP_FN(f_surface_invalidate);
VESK_LISP_FN(f_surface_poll_events);
VESK_LISP_FN(f_surface_grab_rgba);
VESK_LISP_FN(f_surface_snapshot_tiff);
VESK_LISP_FN(f_surface_snapshot_png);
VESK_LISP_FN(f_surface_frame_count);
VESK_LISP_FN(f_surface_scale);
VESK_LISP_FN(f_surface_set_cursor);
VESK_LISP_FN(f_surface_destroy);
VESK_LISP_FN(f_last_failure);
VESK_LISP_FN(f_measure_text);
VESK_LISP_FN(f_canvas_blit);
VESK_LISP_FN(f_encode_tiff);
VESK_LISP_FN(f_build_version);
