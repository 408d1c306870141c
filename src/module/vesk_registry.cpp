// SPDX-License-Identifier: GPL-3.0-or-later
// Provider registration and lookup by name.  Names compare byte for byte.

#include <algorithm>
#include <cstring>

#include "module/vesk_registry.h"

vesk_registry g_registry;

namespace {

bool valid_name(const char *name) noexcept {
  return name != nullptr && name[0] != '\0';
}

} // namespace

bool vesk_registry_add(vesk_registry *reg,
                       const vesk_provider_vtable *table) noexcept {
  if (table == nullptr || table->version != VESK_ABI_VERSION ||
      !valid_name(table->name))
    return false;
  std::lock_guard<std::mutex> hold(reg->lock);
  for (int32_t i = 0; i < reg->count; i++) {
    if (std::strcmp(reg->tables[i]->name, table->name) == 0) {
      reg->tables[i] = table;
      return true;
    }
  }
  if (reg->count == VESK_MAX_PROVIDERS)
    return false;
  reg->tables[reg->count++] = table;
  return true;
}

const vesk_provider_vtable *vesk_registry_find(vesk_registry *reg,
                                               const char *name) noexcept {
  if (!valid_name(name))
    return nullptr;
  std::lock_guard<std::mutex> hold(reg->lock);
  for (int32_t i = 0; i < reg->count; i++)
    if (std::strcmp(reg->tables[i]->name, name) == 0)
      return reg->tables[i];
  return nullptr;
}

int32_t vesk_registry_list(vesk_registry *reg,
                           const vesk_provider_vtable **out) noexcept {
  std::lock_guard<std::mutex> hold(reg->lock);
  std::copy(reg->tables, reg->tables + reg->count, out);
  return reg->count;
}

bool vesk_register_provider_vtable(const vesk_provider_vtable *table) noexcept {
  return vesk_registry_add(&g_registry, table);
}

const vesk_provider_vtable *vesk_find_provider(const char *name) noexcept {
  return vesk_registry_find(&g_registry, name);
}
