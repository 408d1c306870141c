// The X11 host's plain rules: rounding, the frame-window score, scale
// normalisation, the render thread's wait, the surface's placement and
// bounding region, and how X input reads as event records.  Pure
// functions over records; nothing here talks to an X server, takes a lock
// or allocates.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/vesk_host_x11.h"

namespace {

constexpr double k_no_score = 1e18;
constexpr double k_title_bonus = 1000.0;
// A measured ratio this close to 1 is taken as 1: frame sizes Lisp reports
// and client sizes X reports differ by a few pixels of decoration.
constexpr double k_unit_tolerance = 0.08;
constexpr double k_dpi_tolerance = 0.05;
constexpr double k_min_dpi_scale = 1.05;
constexpr double k_min_ratio = 0.5;
constexpr double k_max_ratio = 4.0;
// Below this frame size the ratio says nothing useful.
constexpr double k_min_frame_side = 16.0;
constexpr double k_base_dpi = 96.0;

// Core X event state bits and the event modifier bits they become.
constexpr uint32_t k_x_shift = 1u << 0;
constexpr uint32_t k_x_control = 1u << 2;
constexpr uint32_t k_x_mod1 = 1u << 3;
constexpr int32_t k_mod_shift = 1;
constexpr int32_t k_mod_control = 2;
constexpr int32_t k_mod_alt = 4;
// X buttons: 1-3 left, middle, right; 4/5 wheel up/down; 6/7 wheel
// left/right.
constexpr uint32_t k_last_plain_button = 3;
constexpr uint32_t k_wheel_up = 4;
constexpr uint32_t k_wheel_down = 5;
constexpr uint32_t k_wheel_left = 6;
constexpr uint32_t k_wheel_right = 7;
// UTF-8 continuation bytes are 10xxxxxx; the text's first byte below
// this, or DEL, is a control character.
constexpr unsigned char k_continuation_mask = 0xc0;
constexpr unsigned char k_continuation = 0x80;
constexpr unsigned char k_first_printable = 0x20;
constexpr unsigned char k_delete = 0x7f;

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

int32_t vesk_x11_round(double v) noexcept {
  if (std::isnan(v))
    return 0;
  double r = std::round(v);
  if (r <= INT32_MIN)
    return INT32_MIN;
  if (r >= INT32_MAX)
    return INT32_MAX;
  return static_cast<int32_t>(r);
}

void vesk_x11_search_init(vesk_x11_search *s, double expected_width,
                          double expected_height) noexcept {
  s->expected_width = expected_width;
  s->expected_height = expected_height;
  s->found = false;
  s->best = 0;
  s->best_score = k_no_score;
}

void vesk_x11_search_consider(vesk_x11_search *s, uint32_t window,
                              int32_t width, int32_t height,
                              bool title_match) noexcept {
  if (width <= VESK_X11_MIN_CANDIDATE || height <= VESK_X11_MIN_CANDIDATE)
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

double vesk_x11_normalize_scale(double ratio, double dpi_scale) noexcept {
  if (!std::isfinite(ratio) || std::fabs(ratio - 1) < k_unit_tolerance ||
      ratio < k_min_ratio || ratio > k_max_ratio)
    return 1.0;
  if (dpi_scale > k_min_dpi_scale && std::fabs(ratio - dpi_scale) < k_dpi_tolerance)
    return dpi_scale;
  return ratio;
}

void vesk_x11_frame_scale(int32_t client_width, int32_t client_height,
                          double frame_width, double frame_height,
                          double dpi_scale, double *sx, double *sy) noexcept {
  *sx = 1.0;
  *sy = 1.0;
  if (client_width <= 0 || client_height <= 0 ||
      !(frame_width > k_min_frame_side) || !(frame_height > k_min_frame_side))
    return;
  *sx = vesk_x11_normalize_scale(client_width / frame_width, dpi_scale);
  *sy = vesk_x11_normalize_scale(client_height / frame_height, dpi_scale);
}

double vesk_x11_parse_dpi_scale(const char *resources, size_t length) noexcept {
  static const char key[] = "Xft.dpi:";
  const size_t key_len = sizeof(key) - 1;
  if (resources == nullptr)
    return 0;
  size_t i = 0;
  while (i < length) {
    size_t end = i;
    while (end < length && resources[end] != '\n')
      end++;
    if (end - i > key_len && std::memcmp(resources + i, key, key_len) == 0) {
      char value[64];
      size_t n = end - i - key_len;
      if (n >= sizeof(value))
        n = sizeof(value) - 1;
      std::memcpy(value, resources + i + key_len, n);
      value[n] = '\0';
      double dpi = std::strtod(value, nullptr);
      return dpi > 0 && std::isfinite(dpi) ? dpi / k_base_dpi : 0;
    }
    i = end + 1;
  }
  return 0;
}

int32_t vesk_x11_wait_ms(bool visible, int32_t continuous,
                         double max_fps) noexcept {
  if (!visible || continuous != 1)
    return VESK_X11_IDLE_WAIT_MS;
  if (!(max_fps > 0))
    return VESK_X11_FRAME_WAIT_MS;
  double ms = 1000.0 / max_fps;
  if (ms < VESK_X11_MIN_WAIT_MS)
    return VESK_X11_MIN_WAIT_MS;
  return ms >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

bool vesk_x11_layout_config(const vesk_surface_config *c, double sx, double sy,
                            vesk_x11_layout *out) noexcept {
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

  vesk_x11_rect &win = out->window;
  win.x = clamp_i(vesk_x11_round(c->x * sx), -VESK_X11_MAX_SIDE - 1,
                  VESK_X11_MAX_SIDE);
  win.y = clamp_i(vesk_x11_round(c->y * sy), -VESK_X11_MAX_SIDE - 1,
                  VESK_X11_MAX_SIDE);
  win.width = clamp_i(vesk_x11_round(c->w * sx), 1, VESK_X11_MAX_SIDE);
  win.height = clamp_i(vesk_x11_round(c->h * sy), 1, VESK_X11_MAX_SIDE);

  int32_t x0 = clamp_i(vesk_x11_round((left - c->x) * sx), 0, win.width);
  int32_t y0 = clamp_i(vesk_x11_round((top - c->y) * sy), 0, win.height);
  int32_t x1 = clamp_i(vesk_x11_round((right - c->x) * sx), x0, win.width);
  int32_t y1 = clamp_i(vesk_x11_round((bottom - c->y) * sy), y0, win.height);
  out->span = {x0, y0, x1 - x0, y1 - y0};
  out->diameter = clamp_i(vesk_x11_round(2 * sx * c->corner_radius), 0,
                          2 * VESK_X11_MAX_SIDE);

  out->holes_count = 0;
  int32_t n = clamp_i(c->holes_count, 0, VESK_MAX_HOLES);
  for (int32_t i = 0; i < n; i++) {
    const vesk_hole &h = c->holes[i];
    // Kept within a pixel of the window, so the sums below cannot overflow.
    const int32_t lo = -1, hi_x = win.width + 1, hi_y = win.height + 1;
    int32_t hx0 = clamp_i(int64_t{x0} + vesk_x11_round(h.x * sx), lo, hi_x);
    int32_t hy0 = clamp_i(int64_t{y0} + vesk_x11_round(h.y * sy), lo, hi_y);
    int32_t hx1 = clamp_i(int64_t{x0} + vesk_x11_round((h.x + h.width) * sx),
                          lo, hi_x);
    int32_t hy1 = clamp_i(int64_t{y0} + vesk_x11_round((h.y + h.height) * sy),
                          lo, hi_y);
    if (hx1 > hx0 && hy1 > hy0)
      out->holes[out->holes_count++] = {hx0, hy0, hx1 - hx0, hy1 - hy0};
  }
  return true;
}

int32_t vesk_x11_region_capacity(const vesk_x11_layout *layout) noexcept {
  int32_t rows = layout->span.height > 0 ? layout->span.height : 1;
  return rows * (layout->holes_count + 1);
}

int32_t vesk_x11_region_rects(const vesk_x11_layout *layout,
                              vesk_x11_rect *out, int32_t capacity) noexcept {
  const vesk_x11_rect &span = layout->span;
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
      const vesk_x11_rect &h = layout->holes[i];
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

int32_t vesk_x11_modifiers(uint32_t state) noexcept {
  return ((state & k_x_shift) != 0 ? k_mod_shift : 0) |
         ((state & k_x_control) != 0 ? k_mod_control : 0) |
         ((state & k_x_mod1) != 0 ? k_mod_alt : 0);
}

// Wheel steps are buttons: one press per notch, positive away from the
// user or to the right, at no position.
bool vesk_x11_pointer_event(int32_t kind, uint32_t button, int32_t x,
                            int32_t y, uint32_t state, double scale,
                            vesk_event *out) noexcept {
  *out = {};
  out->modifiers = vesk_x11_modifiers(state);
  if (kind == VESK_X11_POINTER_MOTION || button <= k_last_plain_button) {
    // Both axes use the horizontal scale, as the frame rules do.
    double s = scale > 0 ? scale : 1.0;
    out->x = x / s;
    out->y = y / s;
  }
  switch (kind) {
  case VESK_X11_POINTER_MOTION:
    out->type = VESK_EVENT_POINTER_MOVE;
    return true;
  case VESK_X11_POINTER_PRESS:
  case VESK_X11_POINTER_RELEASE:
    break;
  default:
    return false;
  }
  bool press = kind == VESK_X11_POINTER_PRESS;
  if (button >= 1 && button <= k_last_plain_button) {
    out->type = press ? VESK_EVENT_POINTER_DOWN : VESK_EVENT_POINTER_UP;
    out->code = static_cast<int32_t>(button);
    out->clicks = press ? 1 : 0;
    return true;
  }
  if (!press || button < k_wheel_up || button > k_wheel_right)
    return false;
  out->type = VESK_EVENT_WHEEL;
  out->dy = button == k_wheel_up ? 1.0 : button == k_wheel_down ? -1.0 : 0.0;
  out->dx = button == k_wheel_left ? -1.0 : button == k_wheel_right ? 1.0 : 0.0;
  return true;
}

void vesk_x11_key_text(const char *text, size_t length, char *out) noexcept {
  out[0] = '\0';
  if (text == nullptr || length == 0)
    return;
  auto first = static_cast<unsigned char>(text[0]);
  if (first < k_first_printable || first == k_delete)
    return;
  size_t n = length < VESK_X11_KEY_TEXT - 1 ? length : VESK_X11_KEY_TEXT - 1;
  // Cut before a character whose bytes do not all fit.
  if (n < length)
    while (n > 0 && (static_cast<unsigned char>(text[n]) & k_continuation_mask) ==
                        k_continuation)
      n--;
  std::memcpy(out, text, n);
  out[n] = '\0';
}
