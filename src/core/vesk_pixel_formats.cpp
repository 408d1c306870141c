// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion of caller pixel rows into tightly packed RGBA.

#include <cstdlib>
#include <cstring>

#include "core/vesk_pixel_formats.h"

int32_t vesk_format_stride_bpp(int32_t format) noexcept {
  switch (format) {
  case VESK_FORMAT_RGB:
    return 3;
  case VESK_FORMAT_GREY:
    return 1;
  default:
    return 4;
  }
}

void vesk_convert_to_rgba(uint8_t *dst, const uint8_t *src, int32_t width,
                          int32_t height, int64_t stride,
                          int32_t format) noexcept {
  size_t row_out = static_cast<size_t>(width) * 4;
  if (format == VESK_FORMAT_RGBA && stride == static_cast<int64_t>(row_out)) {
    std::memcpy(dst, src, row_out * static_cast<size_t>(height));
    return;
  }
  for (int32_t y = 0; y < height; y++) {
    const uint8_t *s = src + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t *d = dst + static_cast<size_t>(y) * row_out;
    switch (format) {
    case VESK_FORMAT_RGBA:
      std::memcpy(d, s, row_out);
      break;
    case VESK_FORMAT_BGRA:
      for (int32_t x = 0; x < width; x++, s += 4, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
      }
      break;
    case VESK_FORMAT_RGB:
      for (int32_t x = 0; x < width; x++, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
      break;
    default:
      for (int32_t x = 0; x < width; x++, s++, d += 4) {
        d[0] = d[1] = d[2] = *s;
        d[3] = 255;
      }
      break;
    }
  }
}

bool vesk_buffer_grow(vesk_buffer *buffer, size_t needed) noexcept {
  if (buffer->capacity >= needed && buffer->data != nullptr)
    return true;
  auto *grown = static_cast<uint8_t *>(std::realloc(buffer->data, needed));
  if (grown == nullptr)
    return false;
  buffer->data = grown;
  buffer->capacity = needed;
  return true;
}
