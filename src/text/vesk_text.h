// Platform-neutral text and image helpers: font-stack parsing, generic
// family aliases, rasterised-text finishing and image fitting.  No locks,
// no platform calls: every function works only on what it is handed.
#pragma once

#include <cstdint>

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
}
