// SPDX-License-Identifier: GPL-3.0-or-later
// What the text back-ends share beyond their libraries: the media lock
// and the metrics of empty text.  Platform-free; takes no other lock.

#include "text/vesk_text.h"

namespace {

constexpr float k_min_text_size = 4.0F;
// Synthetic metrics of empty text, as factors of the requested size.
constexpr float k_empty_height = 1.25F;
constexpr float k_empty_min_height = 5.0F;
constexpr float k_empty_ascent = 0.95F;
constexpr float k_empty_descent = 0.3F;

} // namespace

std::mutex &vesk_media_lock() noexcept {
  static std::mutex lock;
  return lock;
}

vesk_text_metrics vesk_text_empty_metrics(float size) noexcept {
  vesk_text_metrics m = {};
  m.height = size > k_min_text_size ? k_empty_height * size : k_empty_min_height;
  m.baseline = k_empty_ascent * size;
  m.descent = k_empty_descent * size;
  return m;
}

void vesk_text_report_metrics(const vesk_text_metrics *m, float *width,
                              float *height, float *ascent,
                              float *descent) noexcept {
  if (width != nullptr)
    *width = m->width;
  if (height != nullptr)
    *height = m->height;
  if (ascent != nullptr)
    *ascent = m->baseline;
  if (descent != nullptr)
    *descent = m->descent;
}
