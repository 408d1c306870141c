// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <emacs-module.h>

// The built module refuses to load into an Emacs whose runtime or
// environment predates the interface it needs, instead of crashing later.
namespace {

using init_fn = int (*)(emacs_runtime *);

init_fn load_init() {
  void *lib = dlopen(VESK_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  if (lib == nullptr)
    return nullptr;
  EXPECT_NE(dlsym(lib, "plugin_is_GPL_compatible"), nullptr);
  return reinterpret_cast<init_fn>(dlsym(lib, "emacs_module_init"));
}

emacs_env_27 old_env;

emacs_env *old_environment(emacs_runtime *) {
  return reinterpret_cast<emacs_env *>(&old_env);
}

TEST(ModuleInit, RefusesOlderRuntimeAndEnvironment) {
  init_fn init = load_init();
  ASSERT_NE(init, nullptr);

  emacs_runtime short_runtime = {};
  short_runtime.size = sizeof(emacs_runtime) - 1;
  EXPECT_NE(init(&short_runtime), 0);

  old_env.size = sizeof(emacs_env_27);
  emacs_runtime runtime = {};
  runtime.size = sizeof(emacs_runtime);
  runtime.get_environment = old_environment;
  EXPECT_NE(init(&runtime), 0);
}

} // namespace
