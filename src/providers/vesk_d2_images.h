// SPDX-License-Identifier: GPL-3.0-or-later
// The image cache of the "vesk-2d" provider: GPU textures of decoded files
// and raw RGBA images, reused across frames and replaced least recently
// used first.  Owned by one d2_state and touched only on the render thread,
// inside an open frame (vesk_d2_images.cpp), so it has no lock of its own.
#pragma once

#include <cstdint>

#include "providers/vesk_d2.h"

// Fewer than the GPU object's 128 image slots, so the cache alone never
// runs out of them.
constexpr int32_t k_d2_image_cache_entries = 96;

struct d2_image_cache_entry {
  uint8_t used;
  uint8_t raw;       // the texture came from raw pixels
  uint64_t key;      // the record's key: hash of the path, or of pixels and size
  char *source;      // owned copy of the path; null for raw images
  int32_t width, height; // texture size in pixels
  int32_t handle;    // GPU image handle 1 .. 128, 0 = none
  uint64_t last_used; // `clock` at the last hit or fill
};

struct d2_image_cache {
  d2_image_cache_entry entries[k_d2_image_cache_entries];
  uint64_t clock; // advanced once per image that reaches the lookup
  // Running totals, read by the tests: files handed to the decoder and
  // image draws issued to the GPU object.
  uint64_t file_loads;
  uint64_t draws;
};
