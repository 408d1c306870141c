// SPDX-License-Identifier: GPL-3.0-or-later
// The label cache and glyph atlas of "vesk-2d" (vesk_d2_labels.cpp): the
// records behind d2_state's `label_cache`, shared here so the unit tests can
// read the atlas cursor and the counters.  Render thread only, no lock.
#pragma once

#include <cstdint>

#include "providers/vesk_d2.h"

constexpr int32_t k_d2_label_cache_entries = 4096;
constexpr int32_t k_d2_atlas_limit =
    2045;                             // last column and row a bitmap may reach
constexpr int32_t k_d2_atlas_gap = 2; // texels between bitmaps and shelves
constexpr int32_t k_d2_atlas_max_entries =
    2867;                                     // a reset comes before one more
constexpr int32_t k_d2_label_max_side = 2046; // larger bitmaps are skipped

// One bitmap placed in the atlas.  Owns `text`.
struct d2_label_cache_entry {
  uint8_t used;
  uint64_t key;
  int32_t pixel_size; // the label's size in half device pixels
  uint32_t flags;
  char family[k_d2_family_size];
  char *text;
  int32_t width, height; // device pixels
  // The part of the bitmap the atlas holds and the quad covers: left, top,
  // width, height.  Transparent borders are dropped but for one texel,
  // which keeps every sample that could reach the ink inside the quad.
  int32_t box[4];
  float uv[4]; // atlas rectangle of `box` / 2048
  uint8_t is_color;      // the bitmap carries its own colours
};

struct d2_label_cache {
  d2_label_cache_entry entries[k_d2_label_cache_entries];
  float *label_draws; // records of the slice being built, 16 floats each
  int32_t label_draw_count, label_draw_capacity;
  int32_t atlas_x, atlas_y, atlas_row_height;
  int32_t atlas_entry_count;
  uint64_t atlas_generation;
  // Diagnostics: calls of the rasteriser, fallback bitmaps made and label
  // draws issued since the cache was made.
  uint64_t rasterize_calls, fallback_count, draw_calls;
};

// The rasteriser the label slices call; vesk_text_rasterize_ex unless a
// test put another in its place (null puts the real one back).
using d2_label_rasterizer = bool (*)(const char *text, float size,
                                     const char *font_stack, int32_t flags,
                                     uint8_t **pixels, int32_t *width,
                                     int32_t *height, bool *is_color) noexcept;
void d2_set_label_rasterizer(d2_label_rasterizer rasterizer) noexcept;

// Forget every cached bitmap and the atlas texture; the cursor goes back to
// (1, 1) and the generation grows.  Nothing when there is no cache yet.
void d2_atlas_reset(d2_state *s) noexcept;

// The cache key of a label: FNV-1a over text, a 0xFF separator and family,
// then folded with the half-device-pixel size and the flags.
uint64_t d2_label_key(const char *text, const char *family, int32_t pixel_size,
                      uint32_t flags) noexcept;

// The 8x8-font stand-in for a label the rasteriser could not draw: a
// malloc'd white mask, or false for an empty text or without memory.
bool d2_label_fallback(const char *text, int32_t pixel_size, uint8_t **pixels,
                       int32_t *width, int32_t *height) noexcept;
