// SPDX-License-Identifier: GPL-3.0-or-later
// vesk--native-surface-call: Lisp's entry into a surface's provider.  The
// provider runs on this (the Emacs main) thread and guards its own state
// against its render thread.

#include <cstdlib>
#include <cstring>

#include "module/vesk_lisp.h"
#include "module/vesk_surface.h"

namespace {

emacs_value answer(emacs_env *env, bool ok, emacs_value value) noexcept {
  emacs_value pair[2] = {ok ? g_syms.t : g_syms.nil, value};
  return e_call(env, g_syms.cons, 2, pair);
}

emacs_value fail(emacs_env *env, const char *message) noexcept {
  return answer(env, false,
                env->make_string(env, message,
                                 static_cast<ptrdiff_t>(std::strlen(message))));
}

char *method_name(emacs_env *env, emacs_value method) noexcept {
  if (env->eq(env, env->type_of(env, method), g_syms.symbol))
    method = e_call(env, g_syms.symbol_name, 1, &method);
  return e_copy_str(env, method, nullptr);
}

} // namespace

emacs_value f_surface_call(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                           void *) noexcept {
  if (nargs < 2)
    return fail(env, "Missing surface or method");
  vesk_surface *surface = e_get_surf(env, args[0]);
  if (surface == nullptr || surface->provider == nullptr ||
      surface->provider->call == nullptr || surface->provider_state == nullptr)
    return fail(env, "Provider does not support vesk-call");
  char *method = method_name(env, args[1]);
  if (method == nullptr)
    return fail(env, "Method must be a symbol or string");

  vesk_val values[VESK_CALL_MAX_ARGS] = {};
  uint64_t n = 0;
  for (ptrdiff_t i = 2; i < nargs && n < VESK_CALL_MAX_ARGS; i++)
    e_to_vesk_val(env, args[i], &values[n++]);

  // A wrong-typed argument leaves a signal pending: the provider must not
  // see a half-read call.
  bool ok = false;
  vesk_val result = {};
  char error[VESK_CALL_ERROR_SIZE];
  error[0] = '\0';
  bool read = e_ok(env);
  if (read)
    ok = surface->provider->call(surface->provider_state, method, values, n,
                                 &result, error, sizeof error);
  std::free(method);
  for (uint64_t i = 0; i < n; i++)
    vesk_val_free(&values[i]);
  if (!read)
    return g_syms.nil;

  emacs_value reply;
  if (ok) {
    reply = answer(env, true, vesk_val_to_e(env, &result));
  } else {
    // The provider may have filled the whole buffer without a terminator.
    error[sizeof error - 1] = '\0';
    reply = fail(env, error[0] != '\0' ? error : "Provider call failed");
  }
  vesk_val_free(&result);
  return reply;
}
