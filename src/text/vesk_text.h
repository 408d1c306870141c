// SPDX-License-Identifier: GPL-3.0-or-later
// Text and image interface: the platform-neutral helpers (font-stack
// parsing, generic family aliases, rasterised-text finishing, image
// fitting), which take no lock and make no platform call, and the entry
// points each platform back-end implements under its one media lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "vesk_abi.h"

extern "C" {

#define VESK_FONT_NAME_SIZE 128

// One parsed font-stack entry.
typedef struct vesk_font_entry {
  char name[VESK_FONT_NAME_SIZE]; // UTF-8, NUL-terminated, at most 127 bytes
  float scale;                    // size factor, 1.0 unless given in range
} vesk_font_entry;

// Parse "Family[@scale], ..." into at most `capacity` entries; answers how
// many were stored.
VESK_API int32_t vesk_font_stack_parse(const char *stack,
                                       vesk_font_entry *entries,
                                       int32_t capacity) noexcept;
VESK_API bool vesk_font_is_mono_alias(const char *name) noexcept;
VESK_API bool vesk_font_is_sans_alias(const char *name) noexcept;

// In place over `count` 4-byte pixels: optional red/blue swap, then
// optional un-premultiplication of partly transparent pixels.
VESK_API void vesk_rgba_normalize(uint8_t *pixels, uint64_t count,
                                  bool swap_rb, bool unpremultiply) noexcept;

// Turn rasterised text into a white coverage mask (grey anti-aliasing) or
// normalised straight-alpha RGBA (colour glyphs); *is_color says which.
VESK_API void vesk_text_finalize_pixels(uint8_t *pixels, int32_t width,
                                        int32_t height, bool swap_rb,
                                        bool unpremultiply, bool *is_color) noexcept;

// Fit width x height inside max_side (0: no limit), keeping the aspect.
VESK_API void vesk_image_fit_bounds(int32_t width, int32_t height,
                                    int32_t max_side, int32_t *out_width,
                                    int32_t *out_height) noexcept;

// Text flags shared by measurement and rasterisation.
#define VESK_TEXT_BOLD 1
#define VESK_TEXT_ITALIC 2
#define VESK_TEXT_UNDERLINE 4
#define VESK_TEXT_STRIKETHROUGH 8
#define VESK_TEXT_SEMIBOLD 16

// Width, height, ascent and descent in pixels of one line of UTF-8 text
// laid out at `size` pixels with a font stack (null or empty: the default
// family).  Outputs are optional.  This is the module's text measurer.
VESK_API bool vesk_text_measure(const char *text, float size,
                                const char *font_stack, int32_t flags,
                                float *width, float *height, float *ascent,
                                float *descent) noexcept;

// One line of text drawn at a 2-pixel margin into a malloc'd RGBA buffer
// (the caller frees it) of at most 2044 x 512 pixels: a white coverage
// mask, or straight-alpha colour when *is_color says so.
VESK_API bool vesk_text_rasterize_ex(const char *text, float size,
                                     const char *font_stack, int32_t flags,
                                     uint8_t **pixels, int32_t *width,
                                     int32_t *height, bool *is_color) noexcept;

// The first frame of an image file (UTF-8 path) as malloc'd straight RGBA,
// its longer side at most 2048.  Outputs are written only on success.
VESK_API bool vesk_image_load_file(const char *path, uint8_t **pixels,
                                   int32_t *width, int32_t *height) noexcept;

// width x height tightly packed straight RGBA pixels, rows top down, as
// the bytes of a PNG file with alpha, every pixel kept exactly.  Answers a
// malloc'd buffer the caller frees and its size in *size, or null (*size
// untouched) for a null input or output, a non-positive side, pixels of
// more than 2^32 - 1 bytes, or a failure of the encoder or of memory.
// Any thread; the Windows back-end takes the media lock for WIC.
VESK_API uint8_t *vesk_image_encode_png(const uint8_t *rgba, int32_t width,
                                        int32_t height, uint64_t *size) noexcept;
}

// Held for the whole of every text measurement, text rasterisation and
// image load of the platform back-end, so that its font map, layouts and
// decoders are never used by two threads at once.  No other vesk lock
// is taken while it is held.
std::mutex &vesk_media_lock() noexcept;

// What measurement and rasterisation read from a layout, in pixels.
struct vesk_text_metrics {
  float width;    // advance width, trailing white space included
  float height;   // line height, `size` when the layout reports none
  float baseline; // first baseline from the top, 0.8 x height if none
  float descent;  // height below the baseline, never negative
};
// The synthetic metrics of empty text at `size`: no width, a line height
// and baseline in proportion to the size.
vesk_text_metrics vesk_text_empty_metrics(float size) noexcept;
// Stores `m` into vesk_text_measure's outputs, each of which may be null.
void vesk_text_report_metrics(const vesk_text_metrics *m, float *width,
                              float *height, float *ascent,
                              float *descent) noexcept;
