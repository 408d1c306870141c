// SPDX-License-Identifier: GPL-3.0-or-later
// The module's front door: Emacs checks plugin_is_GPL_compatible and calls
// emacs_module_init, which fills the symbol cache, binds every Lisp
// function of the table below and provides `vesk-core'.  Emacs main thread.

#include "core/vesk_dispatch.h"
#include "module/vesk_lisp.h"

extern "C" {
VESK_API int plugin_is_GPL_compatible;
VESK_API int emacs_module_init(struct emacs_runtime *runtime) noexcept;
}

vesk_syms g_syms;

namespace {

struct lisp_fn_row {
  const char *name;
  ptrdiff_t min_arity;
  ptrdiff_t max_arity;
  emacs_value (*fn)(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept;
};

// Rows appear in the order of the module's full function table; a row is
// bound only once what it calls exists.
const lisp_fn_row k_lisp_fns[] = {
    {"vesk--native-version", 0, 0, f_version},
    {"vesk--native-gpu-available-p", 0, 0, f_gpu_available_p},
    {"vesk--native-container-available-p", 0, 0, f_container_available_p},
    {"vesk--native-platform-info", 0, 0, f_platform_info},
    {"vesk--native-abi-handle", 0, 0, f_abi_handle},
    {"vesk--native-providers", 0, 0, f_providers},
    {"vesk--native-set-event-channel", 1, 1, f_set_event_channel},
    {"vesk--native-surface-create", 1, 14, f_surface_create},
    {"vesk--native-surface-configure", 17, 30, f_surface_configure},
    {"vesk--native-surface-set-provider", 2, 3, f_surface_set_provider},
    {"vesk--native-surface-call", 2, 2 + VESK_CALL_MAX_ARGS, f_surface_call},
    {"vesk--native-surface-invalidate", 1, 1, f_surface_invalidate},
    {"vesk--native-surface-poll-events", 1, 1, f_surface_poll_events},
    {"vesk--native-surface-grab-rgba", 3, 3, f_surface_grab_rgba},
    {"vesk--native-surface-snapshot-tiff", 3, 3, f_surface_snapshot_tiff},
    {"vesk--native-surface-frame-count", 1, 1, f_surface_frame_count},
    {"vesk--native-surface-set-cursor", 2, 2, f_surface_set_cursor},
    {"vesk--native-surface-destroy", 1, 1, f_surface_destroy},
    {"vesk--native-measure-text", 2, 4, f_measure_text},
    {"vesk--native-canvas-blit", 4, 4, f_canvas_blit},
    {"vesk--native-encode-tiff", 3, 3, f_encode_tiff},
    // Extensions past the full table.
    {"vesk--native-build-version", 0, 0, f_build_version},
    {"vesk--native-last-failure", 0, 0, f_last_failure},
    {"vesk--native-surface-snapshot-png", 3, 3, f_surface_snapshot_png},
    {"vesk--native-surface-scale", 1, 1, f_surface_scale},
};

// Answers for emacs_module_init that refuse the load.
enum { k_init_ok = 0, k_init_old_runtime = 1, k_init_old_env = 2 };

} // namespace

void vesk_syms_init(emacs_env *env) noexcept {
  if (g_syms.ready)
    return;
  struct {
    emacs_value *slot;
    const char *name;
  } const names[] = {
      {&g_syms.nil, "nil"},
      {&g_syms.t, "t"},
      {&g_syms.integer, "integer"},
      {&g_syms.float_, "float"},
      {&g_syms.symbol, "symbol"},
      {&g_syms.string, "string"},
      {&g_syms.vector, "vector"},
      {&g_syms.cons, "cons"},
      {&g_syms.car, "car"},
      {&g_syms.cdr, "cdr"},
      {&g_syms.nth, "nth"},
      {&g_syms.length, "length"},
      {&g_syms.aref, "aref"},
      {&g_syms.multibyte_string_p, "multibyte-string-p"},
      {&g_syms.symbol_name, "symbol-name"},
      {&g_syms.make_vector, "make-vector"},
  };
  for (const auto &n : names)
    *n.slot = env->make_global_ref(env, env->intern(env, n.name));
  g_syms.ready = true;
}

// The module needs the Emacs 28 interface (open_channel,
// make_unibyte_string); an older Emacs gets a refusal, not a crash later.
int emacs_module_init(struct emacs_runtime *runtime) noexcept {
  if (runtime->size < static_cast<ptrdiff_t>(sizeof(struct emacs_runtime)))
    return k_init_old_runtime;
  emacs_env *env = runtime->get_environment(runtime);
  if (env == nullptr ||
      env->size < static_cast<ptrdiff_t>(sizeof(struct emacs_env_28)))
    return k_init_old_env;

  vesk_syms_init(env);
  vesk_register_builtin_providers(vesk_get_host_api());

  emacs_value defalias = env->intern(env, "defalias");
  for (const lisp_fn_row &row : k_lisp_fns) {
    emacs_value pair[2] = {
        env->intern(env, row.name),
        env->make_function(env, row.min_arity, row.max_arity, row.fn, "",
                           nullptr)};
    env->funcall(env, defalias, 2, pair);
  }
  emacs_value feature = env->intern(env, "vesk-core");
  env->funcall(env, env->intern(env, "provide"), 1, &feature);
  return k_init_ok;
}
