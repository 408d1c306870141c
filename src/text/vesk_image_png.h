// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files for the Linux image loader (vesk_image_pixbuf.cpp), decoded
// one row at a time and reduced on the way.  Called on any thread with the
// media lock held; nothing outlives a call.
#pragma once

#include <cstdint>
#include <cstdio>

// True when `file` starts with the PNG signature.  The file is read from
// its current position and left back at its start.
bool vesk_png_sniff(std::FILE *file) noexcept;

// The first image of the PNG `file`, read from its start and fitted within
// max_side, as malloc'd straight RGBA.  False, with the outputs untouched,
// for anything but a complete and valid PNG or when memory runs out.
bool vesk_png_load(std::FILE *file, int32_t max_side, uint8_t **pixels, int32_t *width,
                   int32_t *height) noexcept;
