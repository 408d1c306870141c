// SPDX-License-Identifier: GPL-3.0-or-later
// The host API table handed to providers, and the Lisp functions that
// describe the ABI: its version, the handle to the table and the names of
// the registered providers.

#include <chrono>

#include "module/vesk_events.h"
#include "module/vesk_lisp.h"
#include "module/vesk_registry.h"

namespace {

// The ABI handle must outlive every Lisp reference and is never freed.
void vesk_noop_finalizer(void *) noexcept {}

} // namespace

double vesk_now_sec(void) noexcept {
  using seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const vesk_host_api g_host_api = {
    VESK_ABI_VERSION,
    sizeof(vesk_host_api),
    vesk_register_provider_vtable,
    abi_request_redraw,
    abi_report_presented,
    abi_get_raw_handle,
    abi_upload_pixels,
    vesk_surface_push_event,
    vesk_surface_emit_custom,
    abi_run_on_gpu,
    vesk_now_sec,
    abi_get_surface_state,
};

const vesk_host_api *vesk_get_host_api(void) noexcept { return &g_host_api; }

emacs_value f_version(emacs_env *env, ptrdiff_t, emacs_value *,
                      void *) noexcept {
  return env->make_integer(env, VESK_ABI_VERSION);
}

emacs_value f_abi_handle(emacs_env *env, ptrdiff_t, emacs_value *,
                         void *) noexcept {
  return env->make_user_ptr(env, vesk_noop_finalizer,
                            const_cast<vesk_host_api *>(&g_host_api));
}

emacs_value f_providers(emacs_env *env, ptrdiff_t, emacs_value *,
                        void *) noexcept {
  const vesk_provider_vtable *tables[VESK_MAX_PROVIDERS];
  int32_t count = vesk_registry_list(&g_registry, tables);
  emacs_value list = g_syms.nil;
  for (int32_t i = count - 1; i >= 0; i--) {
    emacs_value pair[2] = {e_intern(env, tables[i]->name), list};
    list = e_call(env, g_syms.cons, 2, pair);
  }
  return list;
}
