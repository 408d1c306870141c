// SPDX-License-Identifier: GPL-3.0-or-later
// Which host serves this Emacs, and the contract operations that only
// pass on to it.  The build's table lists its hosts (vesk_host_list_*.cpp,
// or the test double); the one asked first that says it serves this
// display makes each new surface, and a host's own table does the rest of
// that surface's life.  Emacs main thread.

#include "core/vesk_failure.h"
#include "host/vesk_host_base.h"

const vesk_host_ops *vesk_host_pick() noexcept {
  for (int32_t i = 0; i < vesk_host_table_count; i++)
    if (vesk_host_table[i]->serves())
      return vesk_host_table[i];
  return vesk_host_table[0];
}

bool vesk_host_platform_available(void) noexcept {
  const vesk_host_ops *ops = vesk_host_pick();
  return ops->gpu_usable() && ops->any_frame();
}

bool vesk_host_native_container_available(void) noexcept {
  const vesk_host_ops *ops = vesk_host_pick();
  if (!ops->containers) {
    vesk_failure_note("The %s host makes no container surfaces", ops->name);
    return false;
  }
  return ops->any_frame();
}

void vesk_host_get_caps(vesk_host_caps *caps) noexcept {
  if (caps != nullptr)
    *caps = vesk_host_pick()->caps();
}

vesk_host *vesk_host_create(vesk_surface *surface) noexcept {
  return surface != nullptr ? vesk_host_pick()->create(surface) : nullptr;
}

bool vesk_host_configure(vesk_host *host, uint64_t window_hint, const char *frame_title,
                         double frame_width, double frame_height,
                         const vesk_surface_config *config) noexcept {
  if (host == nullptr || config == nullptr)
    return false;
  return host->ops->configure(host, window_hint, frame_title, frame_width, frame_height,
                              config);
}
