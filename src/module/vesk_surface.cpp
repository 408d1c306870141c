// Surface lifetime: references, teardown and the handle finalizer.  Any
// thread may retain and release; teardown and the finalizer run on the
// Emacs main thread.

#include <cstdlib>

#include "module/vesk_surface.h"

void vesk_surface_retain(vesk_surface *surface) noexcept {
  if (surface != nullptr)
    surface->refcount.fetch_add(1, std::memory_order_relaxed);
}

void vesk_surface_release(vesk_surface *surface) noexcept {
  if (surface == nullptr ||
      surface->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  surface->~vesk_surface();
  std::free(surface);
}

void vesk_surface_teardown(vesk_surface *surface) noexcept {
  if (surface == nullptr || surface->destroyed.exchange(1) == 1)
    return;
  if (surface->provider != nullptr && surface->provider->destroy != nullptr &&
      surface->provider_state != nullptr)
    surface->provider->destroy(surface->provider_state);
  surface->provider_state = nullptr;
}

void vesk_surface_finalizer(void *ptr) noexcept {
  auto *surface = static_cast<vesk_surface *>(ptr);
  vesk_surface_teardown(surface);
  vesk_surface_release(surface);
}

bool vesk_surface_is_destroyed(const vesk_surface *surface) noexcept {
  return surface->destroyed.load() != 0;
}
