// SPDX-License-Identifier: GPL-3.0-or-later
// Uncompressed single-strip RGB TIFF files made from RGBA pixels, in memory.
#pragma once

#include <cstdint>

#include "vesk_abi.h"

extern "C" {

// Encode width x height tightly packed RGBA pixels (alpha dropped) as a
// complete TIFF file.  Answers a malloc'd buffer the caller frees and its
// size in *out_size, or null (and *out_size untouched) for a null input,
// a null out_size, a non-positive size, an image whose file would not stay
// within the format's 32-bit sizes and offsets, or an allocation failure.
VESK_API uint8_t *vesk_encode_tiff_rgb24(const uint8_t *rgba, int32_t width,
                                         int32_t height, uint64_t *out_size) noexcept;
}
