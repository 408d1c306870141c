// SPDX-License-Identifier: GPL-3.0-or-later
// The hosts' plain rules: rounding, the frame-window score, scale
// normalisation, the render thread's wait, and the surface's placement and
// bounding region.  Pure functions over records; nothing here talks to a
// window system, takes a lock or allocates.

#include "host/vesk_host_rules.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr double k_no_score = 1e18;
constexpr double k_title_bonus = 1000.0;
// A measured ratio this close to 1 is taken as 1: frame sizes Lisp reports
// and client sizes the window system reports differ by a few pixels of decoration.
constexpr double k_unit_tolerance = 0.08;
constexpr double k_dpi_tolerance = 0.05;
constexpr double k_min_dpi_scale = 1.05;
constexpr double k_min_ratio = 0.5;
constexpr double k_max_ratio = 4.0;
// Below this frame size the ratio says nothing useful.
constexpr double k_min_frame_side = 16.0;

int32_t clamp_i(int64_t v, int32_t lo, int32_t hi) noexcept {
  return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v);
}

// Columns a rounded corner of radius r takes from each end of row `y` (0
// at the top of a span `height` rows high): a pixel stays when its centre
// is inside the corner circle.
int32_t corner_inset(int32_t y, int32_t height, double r) noexcept {
  if (r <= 0)
    return 0;
  double cy = y + 0.5;
  double t = 0;
  if (cy < r)
    t = (r - cy) / r;
  else if (cy > height - r)
    t = (cy - (height - r)) / r;
  double inset = r - r * std::sqrt(t < 1 ? 1 - t * t : 0);
  double k = std::ceil(inset - 0.5);
  return k > 0 ? static_cast<int32_t>(k) : 0;
}

struct segment {
  int32_t x0, x1;
};

// Remove [h0, h1) from the segments; each can split in two, so `segs`
// holds one more than the holes that can cut it.
int32_t subtract(segment *segs, int32_t n, int32_t h0, int32_t h1) noexcept {
  segment kept[VESK_MAX_HOLES + 1];
  int32_t m = 0;
  for (int32_t i = 0; i < n; i++) {
    if (h1 <= segs[i].x0 || h0 >= segs[i].x1) {
      kept[m++] = segs[i];
      continue;
    }
    if (segs[i].x0 < h0)
      kept[m++] = {segs[i].x0, h0};
    if (h1 < segs[i].x1)
      kept[m++] = {h1, segs[i].x1};
  }
  std::memcpy(segs, kept, sizeof(segment) * static_cast<size_t>(m));
  return m;
}

} // namespace

int32_t vesk_host_round(double v) noexcept {
  if (std::isnan(v))
    return 0;
  double r = std::round(v);
  if (r <= INT32_MIN)
    return INT32_MIN;
  if (r >= INT32_MAX)
    return INT32_MAX;
  return static_cast<int32_t>(r);
}

void vesk_host_search_init(vesk_host_search *s, double expected_width,
                          double expected_height) noexcept {
  s->expected_width = expected_width;
  s->expected_height = expected_height;
  s->found = false;
  s->best = 0;
  s->best_score = k_no_score;
}

void vesk_host_search_consider(vesk_host_search *s, uintptr_t window,
                               int32_t width, int32_t height,
                               bool title_match) noexcept {
  if (width <= VESK_HOST_MIN_CANDIDATE || height <= VESK_HOST_MIN_CANDIDATE)
    return;
  s->found = true;
  double score = 0;
  if (s->expected_width > 0 && s->expected_height > 0)
    score = std::fabs(width - s->expected_width) +
            std::fabs(height - s->expected_height);
  if (title_match)
    score -= k_title_bonus;
  if (score < s->best_score) {
    s->best_score = score;
    s->best = window;
  }
}

double vesk_host_normalize_scale(double ratio, double dpi_scale) noexcept {
  if (!std::isfinite(ratio) || std::fabs(ratio - 1) < k_unit_tolerance ||
      ratio < k_min_ratio || ratio > k_max_ratio)
    return 1.0;
  if (dpi_scale > k_min_dpi_scale && std::fabs(ratio - dpi_scale) < k_dpi_tolerance)
    return dpi_scale;
  return ratio;
}

void vesk_host_frame_scale(int32_t client_width, int32_t client_height,
                          double frame_width, double frame_height,
                          double dpi_scale, double *sx, double *sy) noexcept {
  *sx = 1.0;
  *sy = 1.0;
  if (client_width <= 0 || client_height <= 0 ||
      !(frame_width > k_min_frame_side) || !(frame_height > k_min_frame_side))
    return;
  *sx = vesk_host_normalize_scale(client_width / frame_width, dpi_scale);
  *sy = vesk_host_normalize_scale(client_height / frame_height, dpi_scale);
}

int32_t vesk_host_wait_ms(bool visible, int32_t continuous,
                         double max_fps) noexcept {
  if (!visible || continuous != 1)
    return VESK_HOST_IDLE_WAIT_MS;
  if (!(max_fps > 0))
    return VESK_HOST_FRAME_WAIT_MS;
  double ms = 1000.0 / max_fps;
  if (ms < VESK_HOST_MIN_WAIT_MS)
    return VESK_HOST_MIN_WAIT_MS;
  return ms >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

bool vesk_host_layout_config(const vesk_surface_config *c, double sx, double sy,
                            vesk_host_layout *out) noexcept {
  if (!c->visible)
    return false;
  bool clipped = c->clip_w > 0 && c->clip_h > 0;
  double cx = clipped ? c->clip_x : c->x, cy = clipped ? c->clip_y : c->y;
  double cw = clipped ? c->clip_w : c->w, ch = clipped ? c->clip_h : c->h;
  double left = std::fmax(c->x, cx), right = std::fmin(cx + cw, c->x + c->w);
  double top = std::fmax(c->y, cy), bottom = std::fmin(cy + ch, c->y + c->h);
  // Written so that NaN anywhere hides the surface.
  if (!(right - left >= 1) || !(bottom - top >= 1))
    return false;

  vesk_host_rect &win = out->window;
  win.x = clamp_i(vesk_host_round(c->x * sx), -VESK_HOST_MAX_SIDE - 1,
                  VESK_HOST_MAX_SIDE);
  win.y = clamp_i(vesk_host_round(c->y * sy), -VESK_HOST_MAX_SIDE - 1,
                  VESK_HOST_MAX_SIDE);
  win.width = clamp_i(vesk_host_round(c->w * sx), 1, VESK_HOST_MAX_SIDE);
  win.height = clamp_i(vesk_host_round(c->h * sy), 1, VESK_HOST_MAX_SIDE);

  int32_t x0 = clamp_i(vesk_host_round((left - c->x) * sx), 0, win.width);
  int32_t y0 = clamp_i(vesk_host_round((top - c->y) * sy), 0, win.height);
  int32_t x1 = clamp_i(vesk_host_round((right - c->x) * sx), x0, win.width);
  int32_t y1 = clamp_i(vesk_host_round((bottom - c->y) * sy), y0, win.height);
  out->span = {x0, y0, x1 - x0, y1 - y0};
  out->diameter = clamp_i(vesk_host_round(2 * sx * c->corner_radius), 0,
                          2 * VESK_HOST_MAX_SIDE);

  out->holes_count = 0;
  int32_t n = clamp_i(c->holes_count, 0, VESK_MAX_HOLES);
  for (int32_t i = 0; i < n; i++) {
    const vesk_hole &h = c->holes[i];
    // Kept within a pixel of the window, so the sums below cannot overflow.
    const int32_t lo = -1, hi_x = win.width + 1, hi_y = win.height + 1;
    int32_t hx0 = clamp_i(int64_t{x0} + vesk_host_round(h.x * sx), lo, hi_x);
    int32_t hy0 = clamp_i(int64_t{y0} + vesk_host_round(h.y * sy), lo, hi_y);
    int32_t hx1 = clamp_i(int64_t{x0} + vesk_host_round((h.x + h.width) * sx),
                          lo, hi_x);
    int32_t hy1 = clamp_i(int64_t{y0} + vesk_host_round((h.y + h.height) * sy),
                          lo, hi_y);
    if (hx1 > hx0 && hy1 > hy0)
      out->holes[out->holes_count++] = {hx0, hy0, hx1 - hx0, hy1 - hy0};
  }
  return true;
}

int32_t vesk_host_region_capacity(const vesk_host_layout *layout) noexcept {
  int32_t rows = layout->span.height > 0 ? layout->span.height : 1;
  return rows * (layout->holes_count + 1);
}

int32_t vesk_host_region_rects(const vesk_host_layout *layout,
                              vesk_host_rect *out, int32_t capacity) noexcept {
  const vesk_host_rect &span = layout->span;
  if (span.width <= 0 || span.height <= 0)
    return 0;
  // Corners are circles no wider than the shorter side, so a radius past
  // half of it gives a stadium, as it does in the 2D drawings.
  double radius = 0;
  if (layout->diameter > 1) {
    int32_t d = layout->diameter;
    d = d < span.width ? d : span.width;
    d = d < span.height ? d : span.height;
    radius = d / 2.0;
  }

  int32_t count = 0;
  segment prev[VESK_MAX_HOLES + 1];
  int32_t prev_n = 0, prev_first = 0;
  for (int32_t row = 0; row < span.height; row++) {
    int32_t y = span.y + row;
    int32_t k = corner_inset(row, span.height, radius);
    segment segs[VESK_MAX_HOLES + 1];
    int32_t n = 0;
    if (span.width - 2 * k > 0)
      segs[n++] = {span.x + k, span.x + span.width - k};
    for (int32_t i = 0; i < layout->holes_count && n > 0; i++) {
      const vesk_host_rect &h = layout->holes[i];
      if (y >= h.y && y < h.y + h.height)
        n = subtract(segs, n, h.x, h.x + h.width);
    }

    bool same = n > 0 && n == prev_n &&
                std::memcmp(segs, prev, sizeof(segment) * static_cast<size_t>(n)) == 0;
    if (same) {
      for (int32_t i = 0; i < n; i++)
        out[prev_first + i].height++;
      continue;
    }
    if (count + n > capacity)
      return -1;
    prev_first = count;
    for (int32_t i = 0; i < n; i++)
      out[count++] = {segs[i].x0, y, segs[i].x1 - segs[i].x0, 1};
    std::memcpy(prev, segs, sizeof(segment) * static_cast<size_t>(n));
    prev_n = n;
  }
  return count;
}
