// SPDX-License-Identifier: GPL-3.0-or-later
// Caller pixel formats and their conversion into tightly packed RGBA, for
// frames staged through the host API and for the pixels provider.  Pure
// functions over caller memory; no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk_abi.h"

enum vesk_pixel_format {
  VESK_FORMAT_RGBA = VESK_PIXELS_RGBA,
  VESK_FORMAT_BGRA = VESK_PIXELS_BGRA,
  VESK_FORMAT_RGB = VESK_PIXELS_RGB,
  VESK_FORMAT_GREY = VESK_PIXELS_GREY
  // Every other code reads one grey byte per pixel, as 4 does, but its rows
  // are measured as 4 bytes a pixel.
};

// Bytes a source pixel takes for the stride check.
int32_t vesk_format_stride_bpp(int32_t format) noexcept;

// Convert `height` rows of `width` pixels, `stride` bytes apart, into
// dst (width * height * 4 bytes).
void vesk_convert_to_rgba(uint8_t *dst, const uint8_t *src, int32_t width,
                          int32_t height, int64_t stride,
                          int32_t format) noexcept;

// A growable malloc'd byte buffer; only ever grown.
struct vesk_buffer {
  uint8_t *data;
  size_t capacity;
};

// Grow to at least `needed` bytes, keeping the buffer as it was on failure.
bool vesk_buffer_grow(vesk_buffer *buffer, size_t needed) noexcept;
