// SPDX-License-Identifier: GPL-3.0-or-later
// RGBA pixel normalisation, the finishing of rasterised text into a white
// coverage mask or straight-alpha colour, and the image fit rule.  Works in
// place on caller buffers of 4-byte pixels; never allocates.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "vesk_text.h"

namespace {

constexpr uint64_t k_bytes_per_pixel = 4;
// Alpha at or below this is too faint for its colour bytes to mean much.
constexpr int k_color_min_alpha = 8;
// Channel spread above this marks a colour glyph rather than grey
// anti-aliasing, which rounding noise may leave slightly uneven.
constexpr int k_color_min_spread = 3;

bool is_colored(const uint8_t *px) noexcept {
  if (px[3] <= k_color_min_alpha)
    return false;
  return std::abs(px[0] - px[1]) > k_color_min_spread ||
         std::abs(px[1] - px[2]) > k_color_min_spread;
}

// Nearest integer, halves away from zero, never below 1.
int32_t fitted_side(double side) noexcept {
  double rounded = std::round(side);
  return rounded < 1.0 ? 1 : static_cast<int32_t>(rounded);
}

} // namespace

extern "C" {

void vesk_rgba_normalize(uint8_t *pixels, uint64_t count, bool swap_rb,
                         bool unpremultiply) noexcept {
  if (pixels == nullptr)
    return;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t *px = pixels + i * k_bytes_per_pixel;
    if (swap_rb)
      std::swap(px[0], px[2]);
    unsigned alpha = px[3];
    if (unpremultiply && alpha >= 1 && alpha <= 254) {
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<uint8_t>(std::min(255U, px[c] * 255U / alpha));
    }
  }
}

void vesk_text_finalize_pixels(uint8_t *pixels, int32_t width, int32_t height,
                               bool swap_rb, bool unpremultiply,
                               bool *is_color) noexcept {
  if (is_color != nullptr)
    *is_color = false;
  if (pixels == nullptr || width <= 0 || height <= 0)
    return;
  // Both sides are positive 32-bit values, so the product fits in 64 bits.
  uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  bool colored = false;
  for (uint64_t i = 0; i < count && !colored; ++i)
    colored = is_colored(pixels + i * k_bytes_per_pixel);
  if (colored) {
    vesk_rgba_normalize(pixels, count, swap_rb, unpremultiply);
  } else {
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t *px = pixels + i * k_bytes_per_pixel;
      px[0] = px[1] = px[2] = 255;
    }
  }
  if (is_color != nullptr)
    *is_color = colored;
}

void vesk_image_fit_bounds(int32_t width, int32_t height, int32_t max_side,
                           int32_t *out_width, int32_t *out_height) noexcept {
  int32_t w = width;
  int32_t h = height;
  if (width <= 0 || height <= 0) {
    w = 0;
    h = 0;
  } else if (max_side > 0 && max_side < std::max(width, height)) {
    // The scaled side is at most max_side, so it always fits in 32 bits.
    if (width >= height) {
      w = max_side;
      h = fitted_side(static_cast<double>(max_side) / width * height);
    } else {
      h = max_side;
      w = fitted_side(static_cast<double>(max_side) / height * width);
    }
  }
  if (out_width != nullptr)
    *out_width = w;
  if (out_height != nullptr)
    *out_height = h;
}

} // extern "C"
