// SPDX-License-Identifier: GPL-3.0-or-later
// A host that stands in for the window system in unit tests: no window,
// no thread; requests run inline on the calling thread, and every call is
// counted so tests can see what the core asked of the host.
#pragma once

#include <cstdint>

#include "host/vesk_host.h"

struct host_double_state {
  bool platform_available = true;
  bool container_available = true;
  bool create_fails = false;
  int creates = 0;
  int configures = 0;
  int redraws = 0;
  int destroys = 0;
  int cursor = -1;
  uint64_t last_hint = 0;
  vesk_surface_config last_config = {};
};

// The counters; reset by host_double_reset.
extern host_double_state g_host_double;
void host_double_reset() noexcept;
