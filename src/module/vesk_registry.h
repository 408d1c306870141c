// SPDX-License-Identifier: GPL-3.0-or-later
// The provider registry: up to 32 provider tables by unique name.  Entries
// are never removed; a table registered under a taken name replaces the
// old one, and surfaces already using the old one keep their pointer.
#pragma once

#include <cstdint>
#include <mutex>

#include "vesk_abi.h"

#define VESK_MAX_PROVIDERS 32

// The registry keeps only pointers: tables must outlive the process's use
// of them.  `lock` guards both fields, so modules may register from any
// thread.
struct vesk_registry {
  std::mutex lock;
  const vesk_provider_vtable *tables[VESK_MAX_PROVIDERS];
  int32_t count;
};

extern vesk_registry g_registry;

bool vesk_registry_add(vesk_registry *reg,
                       const vesk_provider_vtable *table) noexcept;
const vesk_provider_vtable *vesk_registry_find(vesk_registry *reg,
                                               const char *name) noexcept;

// Copy the registered tables, in registration order, into `out` (room for
// VESK_MAX_PROVIDERS); answers how many.
int32_t vesk_registry_list(vesk_registry *reg,
                           const vesk_provider_vtable **out) noexcept;
