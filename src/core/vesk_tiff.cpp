// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF encoder: RGBA pixels in, one malloc'd uncompressed single-strip
// RGB TIFF file out.  Pure and reentrant: no vesk state, no locks, and the
// pixels of a refused image are never read.
#include "vesk_tiff.h"

#include <cstdlib>

namespace {

constexpr uint16_t k_type_short = 3;
constexpr uint16_t k_type_long = 4;

constexpr uint32_t k_first_dir_offset = 8;
constexpr uint16_t k_entry_count = 11;
constexpr uint32_t k_entry_size = 12;
constexpr uint32_t k_entries_offset = k_first_dir_offset + 2;
constexpr uint32_t k_next_dir_offset = k_entries_offset + k_entry_count * k_entry_size;
constexpr uint32_t k_bits_offset = k_next_dir_offset + 4;
constexpr uint32_t k_header_size = k_bits_offset + 3 * 2;
static_assert(k_header_size == 152, "pixel data starts at byte 152");

// StripByteCounts is a 32-bit field; the bound also keeps the whole file
// size (strip plus header) within 32 bits, so every offset in it does too.
constexpr uint64_t k_max_strip_bytes = UINT32_MAX - k_header_size;
static_assert(SIZE_MAX >= UINT32_MAX, "a whole file fits in size_t");

constexpr uint32_t k_bits_per_sample = 8;
constexpr uint32_t k_compression_none = 1;
constexpr uint32_t k_photometric_rgb = 2;
constexpr uint32_t k_samples_per_pixel = 3;
constexpr uint32_t k_planar_chunky = 1;
constexpr uint32_t k_resolution_unit_none = 1;

// Written byte by byte so the file is little-endian whatever the host is.
void put16(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t *p, uint32_t value) {
  put16(p, value);
  put16(p + 2, value >> 16);
}

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

// A SHORT value fills the first two bytes of the value field and the other
// two are zero, which is exactly what a little-endian 32-bit write of a
// value below 65536 gives, so one writer serves both types.
void put_entry(uint8_t *p, const Entry &entry) {
  put16(p, entry.tag);
  put16(p + 2, entry.type);
  put32(p + 4, entry.count);
  put32(p + 8, entry.value);
}

} // namespace

extern "C" {

uint8_t *vesk_encode_tiff_rgb24(const uint8_t *rgba, int32_t width,
                                int32_t height, uint64_t *out_size) noexcept {
  if (rgba == nullptr || out_size == nullptr || width <= 0 || height <= 0)
    return nullptr;
  // Both factors are below 2^31, so neither product can wrap in 64 bits.
  const uint64_t pixels =
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t strip_bytes = pixels * k_samples_per_pixel;
  if (strip_bytes > k_max_strip_bytes)
    return nullptr;
  const uint64_t file_size = strip_bytes + k_header_size;
  auto *out =
      static_cast<uint8_t *>(std::malloc(static_cast<size_t>(file_size)));
  if (out == nullptr)
    return nullptr;

  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t h = static_cast<uint32_t>(height);
  const Entry entries[k_entry_count] = {
      {256, k_type_long, 1, w},
      {257, k_type_long, 1, h},
      {258, k_type_short, 3, k_bits_offset},
      {259, k_type_short, 1, k_compression_none},
      {262, k_type_short, 1, k_photometric_rgb},
      {273, k_type_long, 1, k_header_size},
      {277, k_type_short, 1, k_samples_per_pixel},
      {278, k_type_long, 1, h},
      {279, k_type_long, 1, static_cast<uint32_t>(strip_bytes)},
      {284, k_type_short, 1, k_planar_chunky},
      {296, k_type_short, 1, k_resolution_unit_none},
  };

  out[0] = 'I';
  out[1] = 'I';
  put16(out + 2, 42);
  put32(out + 4, k_first_dir_offset);
  put16(out + k_first_dir_offset, k_entry_count);
  for (uint32_t i = 0; i < k_entry_count; ++i)
    put_entry(out + k_entries_offset + i * k_entry_size, entries[i]);
  put32(out + k_next_dir_offset, 0);
  for (uint32_t i = 0; i < k_samples_per_pixel; ++i)
    put16(out + k_bits_offset + i * 2, k_bits_per_sample);

  // Alpha (byte 3 of each input pixel) is dropped.
  const uint8_t *src = rgba;
  uint8_t *dst = out + k_header_size;
  for (uint64_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }

  *out_size = file_size;
  return out;
}

} // extern "C"
