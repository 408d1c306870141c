// The surface object behind every Lisp surface handle.  Reference counted:
// the Lisp handle holds one reference, anyone who must outlive a teardown
// (a render thread, a pending request) holds another.
#pragma once

#include <atomic>
#include <cstdint>

#include "vesk_abi.h"

struct vesk_surface {
  const vesk_provider_vtable *provider;
  void *provider_state; // what provider->create answered, or null
  std::atomic<int32_t> refcount;
  std::atomic<int32_t> destroyed; // set once, by teardown
};

extern "C" {
void vesk_surface_retain(vesk_surface *surface) noexcept;
void vesk_surface_release(vesk_surface *surface) noexcept;
}

// Tear the surface down once; later calls do nothing.  The memory stays
// until the last reference goes.
void vesk_surface_teardown(vesk_surface *surface) noexcept;

// The user-pointer finalizer of surface handles; it also identifies them.
void vesk_surface_finalizer(void *ptr) noexcept;

bool vesk_surface_is_destroyed(const vesk_surface *surface) noexcept;
