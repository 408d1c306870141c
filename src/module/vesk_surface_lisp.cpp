// SPDX-License-Identifier: GPL-3.0-or-later
// The Lisp functions that make, place, swap, redraw and destroy surfaces.
// Emacs main thread.  Every argument is read before anything changes, so
// a wrong-typed argument (which leaves the interface's own signal pending)
// never leaves a half-made surface or a half-applied configuration.

#include <cstdlib>
#include <cstring>

#include "core/vesk_dispatch.h"
#include "core/vesk_failure.h"
#include "host/vesk_host.h"
#include "module/vesk_events.h"
#include "module/vesk_lisp.h"
#include "module/vesk_registry.h"
#include "module/vesk_surface.h"

namespace {

bool truthy(emacs_env *env, emacs_value v) noexcept { return env->is_not_nil(env, v); }

int32_t to_int32(intmax_t v) noexcept {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Positions a call does not reach keep their current values; integer
// positions are read with extract_integer so that a non-integer signals.
struct arg_reader {
  emacs_env *env;
  ptrdiff_t nargs;
  emacs_value *args;

  bool has(int position) const noexcept { return nargs >= position; }
  emacs_value at(int position) const noexcept { return args[position - 1]; }
  double num(int position, double fallback) const noexcept {
    return has(position) ? e_num(env, at(position)) : fallback;
  }
  int32_t integer(int position, int32_t fallback) const noexcept {
    return has(position) ? to_int32(env->extract_integer(env, at(position))) : fallback;
  }
  uint8_t flag(int position, uint8_t fallback) const noexcept {
    return has(position) ? truthy(env, at(position)) : fallback;
  }
};

// The frame window hint: an integer, or a string holding an unsigned
// number in C notation (decimal, 0x hexadecimal, 0 octal); else 0.
uint64_t window_hint(emacs_env *env, emacs_value v) noexcept {
  emacs_value type = env->type_of(env, v);
  if (env->eq(env, type, g_syms.integer)) {
    intmax_t n = env->extract_integer(env, v);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  if (!env->eq(env, type, g_syms.string))
    return 0;
  char *text = e_copy_str(env, v, nullptr);
  if (text == nullptr)
    return 0;
  char *end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 0);
  bool whole = end != text && *end == '\0' && text[0] != '-';
  std::free(text);
  return whole ? n : 0;
}

// Holes from a list of (X Y WIDTH HEIGHT); at most VESK_MAX_HOLES.
int32_t read_holes(emacs_env *env, emacs_value list, vesk_hole *holes) noexcept {
  int32_t count = 0;
  while (truthy(env, list) && count < VESK_MAX_HOLES && e_ok(env)) {
    emacs_value item = e_call(env, g_syms.car, 1, &list);
    double v[4];
    for (int i = 0; i < 4; i++) {
      emacs_value pair[2] = {env->make_integer(env, i), item};
      v[i] = e_num(env, e_call(env, g_syms.nth, 2, pair));
    }
    holes[count++] = {v[0], v[1], v[2], v[3]};
    list = e_call(env, g_syms.cdr, 1, &list);
  }
  return count;
}

// A provider swap handed to the render thread.  The host either runs it
// to completion or withdraws it before it starts, so it may live on the
// caller's stack.
struct swap_record {
  vesk_surface *surface;
  const vesk_provider_vtable *provider;
  char *options; // taken by the swap
};

// Runs on the render thread (inline in container mode).
bool swap_provider_on_gpu(void *user) noexcept {
  auto *record = static_cast<swap_record *>(user);
  return vesk_core_swap_provider(record->surface, record->provider, &record->options);
}

// The surface behind a handle of ours, destroyed or not.
vesk_surface *surface_handle(emacs_env *env, emacs_value value) noexcept {
  if (!truthy(env, value))
    return nullptr;
  void *ptr = env->get_user_ptr(env, value);
  if (ptr == nullptr || !e_ok(env) ||
      env->get_user_finalizer(env, value) != vesk_surface_finalizer)
    return nullptr;
  return static_cast<vesk_surface *>(ptr);
}

} // namespace

emacs_value f_surface_create(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                             void *) noexcept {
  char *name = e_copy_str(env, args[0], nullptr);
  const vesk_provider_vtable *provider = vesk_find_provider(name);
  if (provider == nullptr && name != nullptr)
    vesk_failure_note("No provider is registered under the name \"%s\"", name);
  std::free(name);
  if (provider == nullptr)
    return g_syms.nil;

  arg_reader in{env, nargs, args};
  vesk_surface_config c = {};
  c.transparent = in.flag(2, 0);
  in.num(3, 1.0);
  c.corner_radius = in.num(4, 0.0);
  in.integer(5, 0);
  c.input_enabled = in.integer(6, 0);
  c.focus_mode = in.integer(7, 0);
  c.continuous = in.integer(8, 0);
  c.max_fps = in.num(9, 60.0);
  c.bg_r = static_cast<float>(in.num(10, 0.0));
  c.bg_g = static_cast<float>(in.num(11, 0.0));
  c.bg_b = static_cast<float>(in.num(12, 0.0));
  c.bg_a = static_cast<float>(in.num(13, 1.0));
  char *options = in.has(14) ? e_copy_str(env, args[13], nullptr) : nullptr;
  if (!e_ok(env)) {
    std::free(options);
    return g_syms.nil;
  }

  // Every step below that fails records why, for vesk--native-last-failure.
  bool available = provider->render != nullptr
                       ? vesk_host_platform_available()
                       : vesk_host_native_container_available();
  vesk_surface *surface = available ? vesk_surface_alloc(provider) : nullptr;
  if (surface == nullptr) {
    if (available)
      vesk_failure_note("Out of memory for a surface");
    std::free(options);
    return g_syms.nil;
  }
  surface->config = c;
  surface->options = options;
  uint64_t failures = vesk_failure_count();
  if (vesk_host_create(surface) == nullptr) {
    if (vesk_failure_count() == failures)
      vesk_failure_note("The host could not make the surface's window or render thread");
    vesk_surface_release(surface);
    return g_syms.nil;
  }
  return env->make_user_ptr(env, vesk_surface_finalizer, surface);
}

emacs_value f_surface_configure(emacs_env *env, ptrdiff_t nargs,
                                emacs_value *args, void *) noexcept {
  vesk_surface *surface = e_get_surf(env, args[0]);
  if (surface == nullptr || surface->host == nullptr)
    return g_syms.nil;
  arg_reader in{env, nargs, args};
  uint64_t hint = window_hint(env, args[1]);
  char *title = e_copy_str(env, args[2], nullptr);
  in.num(4, 0.0);
  in.num(5, 0.0);
  double frame_width = in.num(6, 0.0);
  double frame_height = in.num(7, 0.0);
  in.flag(8, 0);

  vesk_surface_config c;
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    c = surface->config;
  }
  c.x = in.num(9, c.x);
  c.y = in.num(10, c.y);
  c.w = in.num(11, c.w);
  c.h = in.num(12, c.h);
  c.clip_x = in.num(13, c.clip_x);
  c.clip_y = in.num(14, c.clip_y);
  c.clip_w = in.num(15, c.clip_w);
  c.clip_h = in.num(16, c.clip_h);
  c.visible = in.flag(17, c.visible);
  c.transparent = in.flag(18, c.transparent);
  in.num(19, 0.0);
  c.corner_radius = in.num(20, c.corner_radius);
  in.integer(21, 0);
  c.input_enabled = in.integer(22, c.input_enabled);
  c.focus_mode = in.integer(23, c.focus_mode);
  c.continuous = in.integer(24, c.continuous);
  c.max_fps = in.num(25, c.max_fps);
  if (in.has(29)) {
    c.bg_r = static_cast<float>(in.num(26, 0.0));
    c.bg_g = static_cast<float>(in.num(27, 0.0));
    c.bg_b = static_cast<float>(in.num(28, 0.0));
    c.bg_a = static_cast<float>(in.num(29, 1.0));
  }
  if (in.has(30))
    c.holes_count = read_holes(env, args[29], c.holes);
  if (!e_ok(env)) {
    std::free(title);
    return g_syms.nil;
  }
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    surface->config = c;
  }
  bool placed = vesk_host_configure(surface->host, hint, title, frame_width,
                                    frame_height, &c);
  std::free(title);
  return placed ? g_syms.t : g_syms.nil;
}

emacs_value f_surface_set_provider(emacs_env *env, ptrdiff_t nargs,
                                   emacs_value *args, void *) noexcept {
  vesk_surface *surface = e_get_surf(env, args[0]);
  char *name = e_copy_str(env, args[1], nullptr);
  const vesk_provider_vtable *provider = vesk_find_provider(name);
  std::free(name);
  char *options = nargs > 2 ? e_copy_str(env, args[2], nullptr) : nullptr;
  if (surface == nullptr || surface->host == nullptr || provider == nullptr ||
      !e_ok(env)) {
    std::free(options);
    return g_syms.nil;
  }
  swap_record record = {surface, provider, options};
  bool swapped = vesk_host_run_on_gpu(surface->host, swap_provider_on_gpu, &record);
  std::free(record.options);
  if (!swapped)
    return g_syms.nil;
  vesk_host_request_redraw(surface->host);
  return g_syms.t;
}

emacs_value f_surface_invalidate(emacs_env *env, ptrdiff_t, emacs_value *args,
                                 void *) noexcept {
  vesk_surface *surface = e_get_surf(env, args[0]);
  if (surface == nullptr || surface->host == nullptr)
    return g_syms.nil;
  vesk_host_request_redraw(surface->host);
  return g_syms.t;
}

emacs_value f_surface_frame_count(emacs_env *env, ptrdiff_t, emacs_value *args,
                                  void *) noexcept {
  vesk_surface *surface = e_get_surf(env, args[0]);
  return env->make_integer(env, surface != nullptr ? surface->frame_count.load() : 0);
}

// The scale of the surface's last placement, device pixels per logical
// pixel; nil for a dead surface or one never placed.
emacs_value f_surface_scale(emacs_env *env, ptrdiff_t, emacs_value *args, void *) noexcept {
  vesk_surface *surface = e_get_surf(env, args[0]);
  double scale = 0;
  if (!vesk_surface_placed_scale(surface, &scale))
    return g_syms.nil;
  return env->make_float(env, scale);
}

emacs_value f_surface_destroy(emacs_env *env, ptrdiff_t, emacs_value *args,
                              void *) noexcept {
  vesk_surface_teardown(surface_handle(env, args[0]));
  return g_syms.t;
}
