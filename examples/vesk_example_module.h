/* SPDX-License-Identifier: GPL-3.0-or-later */
/* What each example provider module does to meet Emacs: it defines a Lisp
   function that registers its provider table with vesk through the host
   API handle, and provides a feature.  Emacs main thread only.  Each
   module includes it once.  */

#ifndef VESK_EXAMPLE_MODULE_H
#define VESK_EXAMPLE_MODULE_H

#include <emacs-module.h>

#include "vesk_abi.h"

/* (FUNCTION HANDLE) -> t when vesk took the table in DATA.  HANDLE is what
   (vesk-abi-handle) answers.  */
static emacs_value vesk_example_register(emacs_env *env, ptrdiff_t nargs,
                                         emacs_value *args, void *data) {
  (void)nargs;
  const vesk_host_api *api = env->get_user_ptr(env, args[0]);
  bool ok = env->non_local_exit_check(env) == emacs_funcall_exit_return &&
            api != NULL && api->version == VESK_ABI_VERSION &&
            api->size >= (int32_t)sizeof(vesk_host_api) &&
            api->register_provider_vtable(data);
  return env->intern(env, ok ? "t" : "nil");
}

/* Defines FUNCTION, documented by DOC, to register TABLE, and provides
   FEATURE; answers what emacs_module_init answers.  */
static int vesk_example_module_init(struct emacs_runtime *runtime,
                                    const char *function, const char *doc,
                                    const vesk_provider_vtable *table,
                                    const char *feature) {
  if (runtime->size < (ptrdiff_t)sizeof *runtime)
    return 1;
  emacs_env *env = runtime->get_environment(runtime);
  emacs_value pair[2] = {
      env->intern(env, function),
      env->make_function(env, 1, 1, vesk_example_register, doc,
                         (void *)table)};
  env->funcall(env, env->intern(env, "defalias"), 2, pair);
  emacs_value name = env->intern(env, feature);
  env->funcall(env, env->intern(env, "provide"), 1, &name);
  return 0;
}

#endif
