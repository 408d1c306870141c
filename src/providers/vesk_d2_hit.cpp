// SPDX-License-Identifier: GPL-3.0-or-later
// "scene-hit" and "group-point": which retained item is drawn at a surface
// point, and mapping points through a group.  Hit-testing follows what the
// frame draws: the group chain's transform, clip, visibility and opacity,
// the item clip, each kind's outline as the shape program measures it, and
// the renderer's draw order (sort key, then shape rows, images and labels
// of one slice in that order, then order and id), the last drawn winning.
// An index of every drawable item's surface bounds, sorted topmost first
// and bucketed in a uniform grid, is made on first need and kept until the
// scene changes, so that a pointer move costs a grid cell and the exact
// tests of the few items in it.  Methods run on the Emacs main thread and
// hold `lock` throughout; label sizes come from the text measurer, which
// takes the media lock after it.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/vesk_dispatch.h"
#include "providers/vesk_d2.h"
#include "providers/vesk_d2_grid.h"
#include "providers/vesk_d2_labels.h"

namespace {

const char k_hit_usage[] = "scene-hit requires (x y)";
const char k_point_usage[] = "group-point requires (group x y [to-surface])";

constexpr float k_min_alpha = 0.001f;
constexpr float k_default_label_size = 13.0f;
constexpr float k_min_label_size = 4.0f;
constexpr float k_label_margin = 4.0f; // the rasteriser's 2-pixel margins
// The grid covers at most this much of the plane; points beyond it are
// tested against every entry.
constexpr float k_grid_extent = 16384.0f;
constexpr int32_t k_max_grid_side = 256;
// Patched items an index follows before it is made again.
constexpr int32_t k_max_moved = 64;

struct hit_entry {
  float box[4]; // surface bounds: left, top, right, bottom
  int32_t sort_key;
  int32_t rank; // place among the slice's draws
  uint32_t order;
  uint32_t id;
  int32_t item_index;
  int32_t group_index; // in the index's resolved groups
  int32_t part_grid;   // in the index's part grids, or -1
};

// A label's measured box, cached per item slot.
struct label_size {
  uint64_t key;
  float width, height;
};

// The grid over the marks or segments of one marker set or polyline, in
// its content coordinates.
struct part_grid {
  int32_t item_index;
  float max_size; // the largest mark across
  d2_grid cells;
};

} // namespace

struct d2_hit_index {
  uint64_t revision;
  uint64_t structure_revision, group_revision;
  // Items patched since the index was brought up to date, and entries
  // whose boxes were made again since it was built (ascending): the grid
  // may list them in the wrong cells, so they are tested apart.
  uint32_t dirty[k_max_moved];
  int32_t dirty_count;
  bool dirty_overflow;
  int32_t moved[k_max_moved];
  int32_t moved_count;
  const d2_item *items;
  uint32_t item_capacity;
  hit_entry *entries;
  int32_t entry_count;
  // One resolved group per group table slot, then the identity.
  d2_resolved_group *groups;
  uint32_t group_count;
  label_size *labels; // made on the first label; one per item slot
  uint32_t label_capacity;
  d2_grid cells; // over the entries' surface boxes
  part_grid *parts;
  int32_t part_count;
};

namespace {

struct v2 {
  float x, y;
};

float length(float x, float y) noexcept { return std::sqrt(x * x + y * y); }

float box_dist(v2 q, v2 h, float r) noexcept {
  float kx = std::fabs(q.x) - h.x + r, ky = std::fabs(q.y) - h.y + r;
  return std::min(std::max(kx, ky), 0.0f) + length(std::max(kx, 0.0f), std::max(ky, 0.0f)) - r;
}

float seg_dist(v2 q, v2 a, v2 b) noexcept {
  float abx = b.x - a.x, aby = b.y - a.y;
  float t = std::clamp(
      ((q.x - a.x) * abx + (q.y - a.y) * aby) / std::max(abx * abx + aby * aby, 1e-6f), 0.0f, 1.0f);
  return length(q.x - a.x - abx * t, q.y - a.y - aby * t);
}

v2 bezier(const v2 p[4], float t) noexcept {
  float u = 1.0f - t;
  float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x,
          a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

float cubic_dist(v2 q, const v2 p[4]) noexcept {
  float d = 1e9f;
  v2 a = p[0];
  for (int32_t i = 1; i <= 16; i++) {
    v2 b = bezier(p, static_cast<float>(i) * 0.0625f);
    d = std::min(d, seg_dist(q, a, b));
    a = b;
  }
  return d;
}

float sign(float v) noexcept { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

float tri_dist(v2 q, const v2 p[3]) noexcept {
  v2 e[3] = {{p[1].x - p[0].x, p[1].y - p[0].y},
             {p[2].x - p[1].x, p[2].y - p[1].y},
             {p[0].x - p[2].x, p[0].y - p[2].y}};
  float s = sign(e[0].x * e[2].y - e[0].y * e[2].x);
  float near2 = 1e30f, side = 1e30f;
  for (int32_t i = 0; i < 3; i++) {
    v2 v = {q.x - p[i].x, q.y - p[i].y};
    float t = std::clamp((v.x * e[i].x + v.y * e[i].y) /
                             std::max(e[i].x * e[i].x + e[i].y * e[i].y, 1e-6f),
                         0.0f, 1.0f);
    float wx = v.x - e[i].x * t, wy = v.y - e[i].y * t;
    near2 = std::min(near2, wx * wx + wy * wy);
    side = std::min(side, s * (v.x * e[i].y - v.y * e[i].x));
  }
  return -std::sqrt(near2) * sign(side);
}

float wedge_dist(v2 q, float R, float r, float a0, float sweep) noexcept {
  float S = std::clamp(sweep, 0.0f, 6.2831853f);
  float l = length(q.x, q.y);
  float dr = r > 0 ? std::max(l - R, r - l) : l - R;
  if (S >= 6.282f)
    return dr;
  float m = a0 + S * 0.5f, cm = std::cos(m), sm = std::sin(m);
  v2 u = {cm * q.x + sm * q.y, std::fabs(-sm * q.x + cm * q.y)};
  v2 n = {std::cos(S * 0.5f), std::sin(S * 0.5f)};
  float t = std::clamp(u.x * n.x + u.y * n.y, std::max(r, 0.0f), R);
  float e = length(u.x - n.x * t, u.y - n.y * t);
  return std::max(dr, e * sign(n.x * u.y - n.y * u.x));
}

// Outside a clip rectangle, which is none unless both sizes are above 0.
bool outside(v2 q, const float c[4]) noexcept {
  return c[2] > 0.0f && c[3] > 0.0f &&
         (q.x < c[0] || q.y < c[1] || q.x > c[0] + c[2] || q.y > c[1] + c[3]);
}

bool inside_box(const float box[4], float x, float y) noexcept {
  return x >= box[0] && y >= box[1] && x <= box[2] && y <= box[3];
}

int32_t nearest(float f) noexcept { return std::isnan(f) ? -1 : d2_truncate(f + 0.5f); }

// Where a kind draws within one slice: shape rows (shapes, then marker sets
// and polylines), then images, then labels.
int32_t draw_rank(int32_t kind) noexcept {
  switch (kind) {
  case D2_KIND_SHAPE:
    return 0;
  case D2_KIND_MARKERS:
    return 1;
  case D2_KIND_POLYLINE:
    return 2;
  case D2_KIND_IMAGE:
    return 3;
  default:
    return 4;
  }
}

// Topmost first: the reverse of the renderer's order.
bool drawn_later(const hit_entry &a, const hit_entry &b) noexcept {
  if (a.sort_key != b.sort_key)
    return a.sort_key > b.sort_key;
  if (a.rank != b.rank)
    return a.rank > b.rank;
  if (a.order != b.order)
    return a.order > b.order;
  return a.id > b.id;
}

v2 to_content(const d2_resolved_group &g, float x, float y) noexcept {
  float out[2];
  d2_surface_to_group(&g, x, y, out);
  return {out[0], out[1]};
}

v2 to_surface(const d2_resolved_group &g, float x, float y) noexcept {
  float out[2];
  d2_group_to_surface(&g, x, y, out);
  return {out[0], out[1]};
}

// Grows `box` by the content rectangle (x0, y0)-(x1, y1) mapped to the surface.
void add_content_box(float box[4], const d2_resolved_group &g, float x0, float y0, float x1,
                     float y1) noexcept {
  v2 a = to_surface(g, x0, y0), b = to_surface(g, x1, y1);
  box[0] = std::min({box[0], a.x, b.x});
  box[1] = std::min({box[1], a.y, b.y});
  box[2] = std::max({box[2], a.x, b.x});
  box[3] = std::max({box[3], a.y, b.y});
}

void clip_box(float box[4], const float clip[4]) noexcept {
  box[0] = std::max(box[0], clip[0]);
  box[1] = std::max(box[1], clip[1]);
  box[2] = std::min(box[2], clip[0] + clip[2]);
  box[3] = std::min(box[3], clip[1] + clip[3]);
}

// An item clip (content coordinates) as a surface rectangle.
void clip_content(float box[4], const d2_resolved_group &g, const float clip[4]) noexcept {
  if (!(clip[2] > 0.0f) || !(clip[3] > 0.0f))
    return;
  float c[4] = {1e30f, 1e30f, -1e30f, -1e30f};
  add_content_box(c, g, clip[0], clip[1], clip[0] + clip[2], clip[1] + clip[3]);
  const float rect[4] = {c[0], c[1], c[2] - c[0], c[3] - c[1]};
  clip_box(box, rect);
}

// Stroke widths in content units: a group that keeps strokes gives them in
// pixels.
float content_width(const d2_resolved_group &g, float width) noexcept {
  return g.keep_strokes != 0 ? width / std::max(g.scale, k_d2_min_group_scale) : width;
}

bool shape_visible(const float *c) noexcept {
  bool gradient = nearest(c[D2_SLOT_GRADIENT]) != D2_GRADIENT_NONE;
  return c[D2_SLOT_FILL + 3] > 0.0f || (gradient && c[D2_SLOT_GRADIENT_END + 3] > 0.0f) ||
         c[D2_SLOT_STROKE + 3] > 0.0f;
}

// A shape's content bounds with its stroke, as the shape program bounds it.
bool shape_bounds(const float *c, float lw, float lo[2], float hi[2]) noexcept {
  int32_t kind = nearest(c[D2_SLOT_KIND]);
  float pad = std::max(lw * 0.5f, 0.0f);
  const float *pt = c + D2_SLOT_POINTS;
  int32_t points = 0;
  if (kind == D2_SHAPE_RECT || kind == D2_SHAPE_ROUNDED_RECT || kind == D2_SHAPE_GLYPH) {
    lo[0] = pt[0], lo[1] = pt[1], hi[0] = pt[0] + pt[2], hi[1] = pt[1] + pt[3];
  } else if (kind == D2_SHAPE_SHADOW) {
    pad = std::max(c[D2_SLOT_SPREAD], 0.0f);
    lo[0] = pt[0], lo[1] = pt[1], hi[0] = pt[0] + pt[2], hi[1] = pt[1] + pt[3];
  } else if (kind == D2_SHAPE_CIRCLE || kind == D2_SHAPE_ARC) {
    float r = c[D2_SLOT_RADIUS];
    lo[0] = pt[0] - r, lo[1] = pt[1] - r, hi[0] = pt[0] + r, hi[1] = pt[1] + r;
  } else if (kind == D2_SHAPE_LINE) {
    points = 2;
  } else if (kind == D2_SHAPE_CUBIC) {
    points = 4;
  } else if (kind == D2_SHAPE_TRIANGLE) {
    points = 3;
  } else {
    return false;
  }
  for (int32_t i = 0; i < points; i++) {
    lo[0] = i == 0 ? pt[0] : std::min(lo[0], pt[2 * i]);
    lo[1] = i == 0 ? pt[1] : std::min(lo[1], pt[2 * i + 1]);
    hi[0] = i == 0 ? pt[0] : std::max(hi[0], pt[2 * i]);
    hi[1] = i == 0 ? pt[1] : std::max(hi[1], pt[2 * i + 1]);
  }
  lo[0] -= pad, lo[1] -= pad, hi[0] += pad, hi[1] += pad;
  return true;
}

bool shape_hit(const float *c, const d2_resolved_group &g, v2 q) noexcept {
  if (outside(q, c + D2_SLOT_CLIP))
    return false;
  int32_t kind = nearest(c[D2_SLOT_KIND]);
  float gsc = std::max(g.scale, k_d2_min_group_scale);
  float lw = content_width(g, c[D2_SLOT_LINE_WIDTH]);
  const float *pt = c + D2_SLOT_POINTS;
  v2 p[4] = {{pt[0], pt[1]}, {pt[2], pt[3]}, {pt[4], pt[5]}, {pt[6], pt[7]}};
  bool gradient = nearest(c[D2_SLOT_GRADIENT]) != D2_GRADIENT_NONE;
  bool fill = c[D2_SLOT_FILL + 3] > 0.0f || (gradient && c[D2_SLOT_GRADIENT_END + 3] > 0.0f);
  bool stroke = c[D2_SLOT_STROKE + 3] > 0.0f;
  float d;
  switch (kind) {
  case D2_SHAPE_RECT:
  case D2_SHAPE_ROUNDED_RECT: {
    v2 h = {p[1].x * 0.5f, p[1].y * 0.5f};
    float r =
        kind == D2_SHAPE_ROUNDED_RECT ? std::min(c[D2_SLOT_DETAIL], std::min(h.x, h.y)) : 0.0f;
    d = box_dist({q.x - p[0].x - h.x, q.y - p[0].y - h.y}, h, r);
    break;
  }
  case D2_SHAPE_CIRCLE:
    d = length(q.x - p[0].x, q.y - p[0].y) - c[D2_SLOT_RADIUS];
    break;
  case D2_SHAPE_LINE:
    return stroke && seg_dist(q, p[0], p[1]) <= std::max(lw * 0.5f, 0.5f / gsc);
  case D2_SHAPE_CUBIC:
    return stroke && cubic_dist(q, p) <= std::max(lw * 0.5f, 0.5f / gsc);
  case D2_SHAPE_TRIANGLE:
    d = tri_dist(q, p);
    break;
  case D2_SHAPE_ARC:
    d = wedge_dist({q.x - p[0].x, q.y - p[0].y}, c[D2_SLOT_RADIUS], c[D2_SLOT_INNER_RADIUS],
                   c[D2_SLOT_START_ANGLE], c[D2_SLOT_SWEEP]);
    break;
  case D2_SHAPE_GLYPH:
    return fill && q.x >= p[0].x && q.y >= p[0].y && q.x <= p[0].x + p[1].x &&
           q.y <= p[0].y + p[1].y;
  case D2_SHAPE_SHADOW: {
    float spread = c[D2_SLOT_SPREAD];
    v2 h = {std::max(p[1].x * 0.5f + spread, 0.0f), std::max(p[1].y * 0.5f + spread, 0.0f)};
    return c[D2_SLOT_FILL + 3] > 0.0f &&
           box_dist({q.x - p[0].x - p[1].x * 0.5f, q.y - p[0].y - p[1].y * 0.5f}, h, 0.0f) <= 0.0f;
  }
  default:
    return false;
  }
  return (fill && d <= 0.0f) || (stroke && lw > 0.0f && std::fabs(d) <= lw * 0.5f);
}

// ---- labels

// The label's drawn size in surface pixels, measured once per text, font
// and size and kept in the index's per-slot cache.
void label_extent(d2_hit_index *x, uint32_t slot, const d2_label &l, float font, float *w,
                  float *h) noexcept {
  int32_t pixel_size =
      std::max(static_cast<int32_t>(std::lroundf(std::min(font * 2.0f, 65536.0f))), 1);
  uint64_t key = d2_label_key(l.text, l.family, pixel_size, l.flags);
  if (x->labels == nullptr)
    x->labels = static_cast<label_size *>(std::calloc(x->label_capacity + 1, sizeof(label_size)));
  label_size *cached =
      x->labels != nullptr && slot < x->label_capacity ? &x->labels[slot] : nullptr;
  if (cached != nullptr && cached->key == key && cached->width > 0.0f) {
    *w = cached->width;
    *h = cached->height;
    return;
  }
  float mw = 0, mh = 0;
  vesk_text_measurer measure = vesk_core_text_measurer();
  if (measure != nullptr && measure(l.text, font, l.family[0] != '\0' ? l.family : nullptr,
                                    static_cast<int32_t>(l.flags), &mw, &mh, nullptr, nullptr)) {
    *w = mw + k_label_margin;
    *h = mh + k_label_margin;
  } else {
    // The 8x8 stand-in: one cell of the font size per byte.
    *w = font * static_cast<float>(std::strlen(l.text));
    *h = font;
  }
  if (cached != nullptr)
    *cached = {key, *w, *h};
}

bool label_box(d2_hit_index *x, uint32_t slot, const d2_label &l, const d2_resolved_group &g,
               float box[4]) noexcept {
  if (l.text == nullptr || l.text[0] == '\0' || !(l.color[3] * g.opacity > k_min_alpha))
    return false;
  float font = (l.size > k_min_label_size ? l.size : k_default_label_size) * d2_least_scale(&g);
  if (!std::isfinite(font))
    return false;
  float w = 0, h = 0;
  label_extent(x, slot, l, font, &w, &h);
  v2 at = to_surface(g, l.x, l.y);
  int32_t ha = l.align & 0xF, va = (l.align >> 4) & 0xF;
  box[0] = ha == 1 ? at.x - w / 2 : ha == 2 ? at.x - w : at.x;
  box[1] = va == 1 ? at.y - h / 2 : va == 2 ? at.y - h : at.y;
  box[2] = box[0] + w;
  box[3] = box[1] + h;
  clip_content(box, g, l.clip);
  return true;
}

// ---- marker sets and polylines

bool points_visible(const d2_points &p, int32_t kind) noexcept {
  if (p.count <= 0 || p.x == nullptr || p.y == nullptr)
    return false;
  if (kind == D2_KIND_POLYLINE)
    return p.stroke[3] > 0.0f || ((p.flags & D2_POLYLINE_FILL) != 0 && p.fill[3] > 0.0f);
  return (p.fill[3] > 0.0f || p.colors != nullptr) || (p.stroke[3] > 0.0f && p.width > 0.0f);
}

// Half a mark across in surface pixels, x and y, stroke included.
v2 mark_half(const d2_points &p, const d2_resolved_group &g, float size) noexcept {
  float stroke = p.stroke[3] > 0.0f ? std::max(p.width, 0.0f) : 0.0f;
  float half = std::max(size, 0.0f) * 0.5f + stroke * 0.5f;
  if ((p.flags & D2_MARKERS_SCALING) != 0)
    return {half * std::fabs(g.scale), half * std::fabs(g.scale_y)};
  return {half, half};
}

// Half a polyline's width in surface pixels (at least half a pixel).
float line_half(const d2_points &p, const d2_resolved_group &g) noexcept {
  float w = std::max(p.width, 0.0f) * 0.5f;
  if ((p.flags & D2_POLYLINE_SCALING) != 0)
    w *= std::sqrt(std::fabs(g.scale * g.scale_y));
  return std::max(w, 0.5f);
}

// Content bounds of the finite points; false when there are none.
bool point_bounds(const d2_points &p, float lo[2], float hi[2]) noexcept {
  lo[0] = lo[1] = 1e30f;
  hi[0] = hi[1] = -1e30f;
  for (int32_t i = 0; i < p.count; i++) {
    if (!std::isfinite(p.x[i]) || !std::isfinite(p.y[i]))
      continue;
    lo[0] = std::min(lo[0], p.x[i]), hi[0] = std::max(hi[0], p.x[i]);
    lo[1] = std::min(lo[1], p.y[i]), hi[1] = std::max(hi[1], p.y[i]);
  }
  return lo[0] <= hi[0];
}

// The largest mark across.
float max_mark_size(const d2_points &p) noexcept {
  float size = p.size;
  for (int32_t i = 0; p.sizes != nullptr && i < p.count; i++)
    size = std::max(size, p.sizes[i]);
  return size;
}

void points_box(const d2_points &p, int32_t kind, const d2_resolved_group &g,
                float box[4]) noexcept {
  float lo[2], hi[2];
  if (!point_bounds(p, lo, hi))
    return;
  float size = max_mark_size(p);
  if (kind == D2_KIND_POLYLINE && (p.flags & D2_POLYLINE_FILL) != 0) {
    lo[1] = std::min(lo[1], p.baseline);
    hi[1] = std::max(hi[1], p.baseline);
  }
  add_content_box(box, g, lo[0], lo[1], hi[0], hi[1]);
  v2 pad =
      kind == D2_KIND_MARKERS ? mark_half(p, g, size) : v2{line_half(p, g), line_half(p, g)};
  box[0] -= pad.x, box[1] -= pad.y, box[2] += pad.x, box[3] += pad.y;
  clip_content(box, g, p.clip);
}

bool mark_covers(uint32_t shape, float dx, float dy, v2 half) noexcept {
  float u = std::fabs(dx) / std::max(half.x, 1e-6f), v = std::fabs(dy) / std::max(half.y, 1e-6f);
  if (shape == D2_MARKER_CIRCLE)
    return u * u + v * v <= 1.0f;
  if (shape == D2_MARKER_DIAMOND)
    return u + v <= 1.0f;
  return u <= 1.0f && v <= 1.0f;
}

// Whether mark i covers surface point (x, y); `fixed` is the half size of
// marks without a size of their own.
bool mark_at(const d2_points &p, const d2_resolved_group &g, v2 fixed, int32_t i, float x,
             float y) noexcept {
  bool stroke = p.stroke[3] > 0.0f && p.width > 0.0f;
  bool fill = p.colors != nullptr ? (p.colors[i] >> 24) != 0 : p.fill[3] > 0.0f;
  if (!fill && !stroke)
    return false;
  v2 at = to_surface(g, p.x[i], p.y[i]);
  v2 half = p.sizes != nullptr ? mark_half(p, g, p.sizes[i]) : fixed;
  float dx = x - at.x, dy = y - at.y;
  return std::fabs(dx) <= half.x && std::fabs(dy) <= half.y && mark_covers(p.shape, dx, dy, half);
}

// The last drawn mark covering the point, or -1.
int64_t markers_hit(const d2_points &p, const d2_resolved_group &g, float x, float y) noexcept {
  v2 fixed = mark_half(p, g, p.size);
  for (int32_t i = p.count - 1; i >= 0; i--)
    if (mark_at(p, g, fixed, i, x, y))
      return i;
  return -1;
}

// Surface distance from (x, y) to segment i.
float segment_at(const d2_points &p, const d2_resolved_group &g, int32_t i, float x,
                 float y) noexcept {
  return seg_dist({x, y}, to_surface(g, p.x[i], p.y[i]), to_surface(g, p.x[i + 1], p.y[i + 1]));
}

// The nearest segment within half the width (the later of equals), or -1.
int64_t segments_hit(const d2_points &p, const d2_resolved_group &g, float x, float y) noexcept {
  float best_d = line_half(p, g);
  int64_t best = -1;
  for (int32_t i = 0; i + 1 < p.count; i++) {
    float d = segment_at(p, g, i, x, y);
    if (d <= best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// The segment whose span holds the point inside the fill, or -1.
int64_t fill_hit(const d2_points &p, const d2_resolved_group &g, float x, float y) noexcept {
  if ((p.flags & D2_POLYLINE_FILL) == 0 || !(p.fill[3] > 0.0f))
    return -1;
  v2 q = to_content(g, x, y);
  for (int32_t i = 0; i + 1 < p.count; i++) {
    float x0 = p.x[i], x1 = p.x[i + 1];
    if (q.x < std::min(x0, x1) || q.x > std::max(x0, x1))
      continue;
    float t = x1 != x0 ? (q.x - x0) / (x1 - x0) : 0.0f;
    float line = p.y[i] + (p.y[i + 1] - p.y[i]) * t;
    if (q.y >= std::min(line, p.baseline) && q.y <= std::max(line, p.baseline))
      return i;
  }
  return -1;
}

// ---- marks and segments in bulk

// Buckets the marks (by point) or segments (by their box) of a large marker
// set or polyline; false without memory or when there are no finite points.
bool part_grid_build(part_grid *pg, const d2_points &p, int32_t kind) noexcept {
  float lo[2], hi[2];
  if (!point_bounds(p, lo, hi))
    return false;
  pg->max_size = max_mark_size(p);
  bool marks = kind == D2_KIND_MARKERS;
  int32_t parts = marks ? p.count : p.count - 1;
  return d2_grid_build(&pg->cells, parts, lo, hi, 4, 1024, [&](int32_t i, float box[4]) {
    int32_t j = marks ? i : i + 1;
    box[0] = std::min(p.x[i], p.x[j]), box[1] = std::min(p.y[i], p.y[j]);
    box[2] = std::max(p.x[i], p.x[j]), box[3] = std::max(p.y[i], p.y[j]);
    return std::isfinite(box[0] + box[1] + box[2] + box[3]);
  });
}

// The content box that holds every part reaching surface point (x, y)
// within `reach` surface pixels.
void reach_box(const d2_resolved_group &g, float x, float y, v2 reach, float box[4]) noexcept {
  v2 q = to_content(g, x, y);
  float rx = reach.x / std::max(g.scale, k_d2_min_group_scale);
  float ry = reach.y / std::max(g.scale_y, k_d2_min_group_scale);
  box[0] = q.x - rx, box[1] = q.y - ry, box[2] = q.x + rx, box[3] = q.y + ry;
}

int64_t markers_hit_grid(const d2_points &p, const d2_resolved_group &g, const part_grid &pg,
                         float x, float y) noexcept {
  float box[4];
  reach_box(g, x, y, mark_half(p, g, pg.max_size), box);
  v2 fixed = mark_half(p, g, p.size);
  int64_t best = -1;
  d2_grid_visit(pg.cells, box, [&](int32_t i) {
    if (i > best && mark_at(p, g, fixed, i, x, y))
      best = i;
  });
  return best;
}

int64_t segments_hit_grid(const d2_points &p, const d2_resolved_group &g, const part_grid &pg,
                          float x, float y) noexcept {
  float half = line_half(p, g), box[4];
  reach_box(g, x, y, {half, half}, box);
  float best_d = half;
  int64_t best = -1;
  d2_grid_visit(pg.cells, box, [&](int32_t i) {
    float d = segment_at(p, g, i, x, y);
    if (d < best_d || (d == best_d && i > best)) {
      best_d = d;
      best = i;
    }
  });
  return best;
}

// Below this many points a marker set or polyline is searched straight.
constexpr int32_t k_part_grid_min = 256;

int64_t points_hit(const d2_points &p, int32_t kind, const d2_resolved_group &g,
                   const part_grid *pg, float x, float y) noexcept {
  if (kind == D2_KIND_MARKERS)
    return pg != nullptr ? markers_hit_grid(p, g, *pg, x, y) : markers_hit(p, g, x, y);
  if (p.stroke[3] > 0.0f) {
    if (p.count == 1) {
      v2 a = to_surface(g, p.x[0], p.y[0]);
      if (length(x - a.x, y - a.y) <= line_half(p, g))
        return 0;
    }
    int64_t best = pg != nullptr ? segments_hit_grid(p, g, *pg, x, y) : segments_hit(p, g, x, y);
    if (best >= 0)
      return best;
  }
  return fill_hit(p, g, x, y);
}

// ---- the index

void index_release(d2_hit_index *x) noexcept {
  std::free(x->entries);
  std::free(x->groups);
  d2_grid_free(&x->cells);
  for (int32_t i = 0; i < x->part_count; i++)
    d2_grid_free(&x->parts[i].cells);
  std::free(x->parts);
  x->entries = nullptr;
  x->groups = nullptr;
  x->parts = nullptr;
  x->entry_count = x->part_count = 0;
  x->dirty_count = x->moved_count = 0;
  x->dirty_overflow = false;
}

// The entry's surface box; false when the item draws nothing.
bool entry_box(const d2_state *s, d2_hit_index *x, uint32_t slot, const d2_item &item,
               const d2_resolved_group &g, float box[4]) noexcept {
  box[0] = box[1] = 1e30f;
  box[2] = box[3] = -1e30f;
  switch (item.kind) {
  case D2_KIND_SHAPE: {
    const float *c = d2_item_shape(s, &item)->f;
    float lo[2], hi[2];
    if (!shape_visible(c) || !shape_bounds(c, content_width(g, c[D2_SLOT_LINE_WIDTH]), lo, hi))
      return false;
    // Thin lines draw at least a pixel wide.
    float gsc = std::max(g.scale, k_d2_min_group_scale);
    float pad = 0.5f / gsc;
    add_content_box(box, g, lo[0] - pad, lo[1] - pad, hi[0] + pad, hi[1] + pad);
    clip_content(box, g, c + D2_SLOT_CLIP);
    break;
  }
  case D2_KIND_TEXT:
    if (!label_box(x, slot, *d2_item_label(s, &item), g, box))
      return false;
    break;
  case D2_KIND_IMAGE: {
    const d2_image &im = *d2_item_image(s, &item);
    bool has_pixels =
        im.raw != 0 ? im.pixels != nullptr : im.source != nullptr && im.source[0] != '\0';
    if (!has_pixels || !(im.w > 0.0f) || !(im.h > 0.0f) || !(im.opacity * g.opacity > k_min_alpha))
      return false;
    add_content_box(box, g, im.x, im.y, im.x + im.w, im.y + im.h);
    clip_content(box, g, im.clip);
    break;
  }
  case D2_KIND_MARKERS:
  case D2_KIND_POLYLINE:
    if (!points_visible(*d2_item_points(s, &item), item.kind))
      return false;
    points_box(*d2_item_points(s, &item), item.kind, g, box);
    break;
  default:
    return false;
  }
  if (g.has_clip != 0)
    clip_box(box, g.clip);
  return std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) &&
         std::isfinite(box[3]) && box[0] <= box[2] && box[1] <= box[3];
}

// Builds the index for the scene as it stands; false without memory.
bool index_build(d2_state *s, d2_hit_index *x) noexcept {
  index_release(x);
  x->group_count = s->group_capacity + 1;
  x->groups =
      static_cast<d2_resolved_group *>(std::malloc(x->group_count * sizeof(d2_resolved_group)));
  if (x->groups == nullptr)
    return false;
  for (uint32_t i = 0; i < s->group_capacity; i++)
    if (s->groups[i].used != 0)
      d2_resolve_group(&x->groups[i], s, s->groups[i].id);
  x->groups[s->group_capacity] = d2_identity_group();
  if (x->label_capacity != s->item_capacity) {
    std::free(x->labels);
    x->labels = nullptr;
    x->label_capacity = s->item_capacity;
  }
  x->entries = static_cast<hit_entry *>(std::malloc((s->item_count + 1) * sizeof(hit_entry)));
  if (x->entries == nullptr)
    return false;
  int32_t large_sets = 0;
  for (uint32_t i = 0; s->items != nullptr && i < s->item_capacity; i++) {
    const d2_item &item = s->items[i];
    if (item.used == 0 || x->entry_count >= static_cast<int32_t>(s->item_count))
      continue;
    const d2_group *group = d2_group_find(s, item.group);
    int32_t gi = group != nullptr ? static_cast<int32_t>(group - s->groups)
                                  : static_cast<int32_t>(s->group_capacity);
    const d2_resolved_group &g = x->groups[gi];
    if (g.visible == 0 || !(g.opacity > k_min_alpha))
      continue;
    hit_entry &e = x->entries[x->entry_count];
    if (!entry_box(s, x, i, item, g, e.box))
      continue;
    e.sort_key = d2_add_layers(item.layer, g.layer_sum);
    e.rank = draw_rank(item.kind);
    e.order = item.order;
    e.id = item.id;
    e.item_index = static_cast<int32_t>(i);
    e.group_index = gi;
    e.part_grid = -1;
    bool many = (item.kind == D2_KIND_MARKERS || item.kind == D2_KIND_POLYLINE) &&
                d2_item_points(s, &item)->count >= k_part_grid_min;
    large_sets += many ? 1 : 0;
    x->entry_count++;
  }
  std::sort(x->entries, x->entries + x->entry_count, drawn_later);
  if (large_sets > 0) {
    x->parts =
        static_cast<part_grid *>(std::calloc(static_cast<size_t>(large_sets), sizeof(part_grid)));
    if (x->parts == nullptr)
      return false;
  }
  for (int32_t i = 0; i < x->entry_count && x->part_count < large_sets; i++) {
    hit_entry &e = x->entries[i];
    const d2_item &item = s->items[e.item_index];
    if ((item.kind != D2_KIND_MARKERS && item.kind != D2_KIND_POLYLINE) ||
        d2_item_points(s, &item)->count < k_part_grid_min)
      continue;
    part_grid &pg = x->parts[x->part_count];
    pg.item_index = e.item_index;
    if (part_grid_build(&pg, *d2_item_points(s, &item), item.kind))
      e.part_grid = x->part_count++;
    else
      d2_grid_free(&pg.cells);
  }
  // Surface boxes beyond the grid's extent are held to it.
  float lo[2] = {k_grid_extent, k_grid_extent}, hi[2] = {-k_grid_extent, -k_grid_extent};
  for (int32_t i = 0; i < x->entry_count; i++) {
    const float *b = x->entries[i].box;
    lo[0] = std::min(lo[0], b[0]), lo[1] = std::min(lo[1], b[1]);
    hi[0] = std::max(hi[0], b[2]), hi[1] = std::max(hi[1], b[3]);
  }
  for (int32_t a = 0; a < 2; a++) {
    lo[a] = std::clamp(lo[a], -k_grid_extent, k_grid_extent);
    hi[a] = std::clamp(hi[a], lo[a] + 1.0f, k_grid_extent + 1.0f);
  }
  return d2_grid_build(&x->cells, x->entry_count, lo, hi, 2, k_max_grid_side,
                       [&](int32_t i, float box[4]) {
                         std::memcpy(box, x->entries[i].box, 4 * sizeof(float));
                         return true;
                       });
}

// The exact test of one entry; the point or segment index in *index.
bool entry_hit(const d2_state *s, const d2_hit_index *x, const hit_entry &e, float px, float py,
               int64_t *index) noexcept {
  if (!inside_box(e.box, px, py))
    return false;
  const d2_item &item = s->items[e.item_index];
  const d2_resolved_group &g = x->groups[e.group_index];
  *index = -1;
  switch (item.kind) {
  case D2_KIND_SHAPE:
    return shape_hit(d2_item_shape(s, &item)->f, g, to_content(g, px, py));
  case D2_KIND_TEXT:
  case D2_KIND_IMAGE:
    return true; // the box is the drawn rectangle, clips applied
  case D2_KIND_MARKERS:
  case D2_KIND_POLYLINE: {
    const d2_points &p = *d2_item_points(s, &item);
    if (outside(to_content(g, px, py), p.clip))
      return false;
    *index = points_hit(p, item.kind, g, e.part_grid >= 0 ? &x->parts[e.part_grid] : nullptr,
                        px, py);
    return *index >= 0;
  }
  default:
    return false;
  }
}

// Whether the index still describes the scene: built for this revision,
// over the same table, with no partly applied call since.
bool index_current(const d2_state *s, const d2_hit_index *x) noexcept {
  return x->entries != nullptr && x->cells.start != nullptr && x->revision == s->scene_revision &&
         x->items == s->items && x->item_capacity == s->item_capacity && s->carried_rebuild == 0 &&
         s->carried_patched == 0 && s->carried_groups_changed == 0;
}

// Brings an index up to date after patches alone: each patched item's box
// (and grid of marks or segments) is made again and its entry listed as
// moved.  False when that cannot serve, and the index is to be built.
bool index_patch(d2_state *s, d2_hit_index *x) noexcept {
  if (x->entries == nullptr || x->cells.start == nullptr || x->dirty_overflow ||
      x->structure_revision != s->structure_revision || x->group_revision != s->group_revision ||
      x->items != s->items || x->item_capacity != s->item_capacity || s->carried_rebuild != 0 ||
      s->carried_patched != 0 || s->carried_groups_changed != 0)
    return false;
  std::sort(x->dirty, x->dirty + x->dirty_count);
  int32_t dirty = static_cast<int32_t>(std::unique(x->dirty, x->dirty + x->dirty_count) - x->dirty);
  int32_t found = 0;
  for (int32_t i = 0; i < x->entry_count && found < dirty; i++) {
    hit_entry &e = x->entries[i];
    if (!std::binary_search(x->dirty, x->dirty + dirty, e.id))
      continue;
    found++;
    const d2_item &item = s->items[e.item_index];
    if (item.used == 0 || item.id != e.id)
      return false;
    if (!entry_box(s, x, static_cast<uint32_t>(e.item_index), item, x->groups[e.group_index],
                   e.box)) {
      e.box[0] = e.box[1] = 1.0f; // empty: never inside
      e.box[2] = e.box[3] = 0.0f;
    }
    if (e.part_grid >= 0) {
      part_grid &pg = x->parts[e.part_grid];
      d2_grid_free(&pg.cells);
      if (!part_grid_build(&pg, *d2_item_points(s, &item), item.kind)) {
        d2_grid_free(&pg.cells);
        e.part_grid = -1;
      }
    }
    int32_t *end = x->moved + x->moved_count, *at = std::lower_bound(x->moved, end, i);
    if (at != end && *at == i)
      continue;
    if (x->moved_count == k_max_moved)
      return false;
    std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(int32_t));
    *at = i;
    x->moved_count++;
  }
  // An item that drew nothing when the index was built has no entry.
  if (found < dirty)
    return false;
  x->dirty_count = 0;
  x->revision = s->scene_revision;
  return true;
}

} // namespace

void d2_hit_note_patch(d2_state *s, uint32_t id) noexcept {
  d2_hit_index *x = s->hit_index;
  if (x == nullptr)
    return;
  if (x->dirty_count < k_max_moved)
    x->dirty[x->dirty_count++] = id;
  else
    x->dirty_overflow = true;
}

void d2_hit_index_free(d2_state *s) noexcept {
  if (s->hit_index == nullptr)
    return;
  index_release(s->hit_index);
  std::free(s->hit_index->labels);
  std::free(s->hit_index);
  s->hit_index = nullptr;
}

bool d2_hit(d2_state *s, float px, float py, uint32_t *id, int64_t *index) noexcept {
  if (s->hit_index == nullptr)
    s->hit_index = static_cast<d2_hit_index *>(std::calloc(1, sizeof(d2_hit_index)));
  d2_hit_index *x = s->hit_index;
  // Frames of the immediate lists draw no scene item.
  if (x == nullptr || s->scene_mode == 0 || !std::isfinite(px) || !std::isfinite(py))
    return false;
  if (!index_current(s, x) && !index_patch(s, x)) {
    bool built = index_build(s, x);
    x->revision = s->scene_revision;
    x->structure_revision = s->structure_revision;
    x->group_revision = s->group_revision;
    x->items = s->items;
    x->item_capacity = s->item_capacity;
    if (!built) {
      index_release(x);
      return false;
    }
  }
  // The grid lists entries topmost first in each cell and in its large
  // list, as does the moved list; the first exact hit of the merge of the
  // three is the answer.
  const d2_grid &g = x->cells;
  float fx = (px - g.origin[0]) / g.cell[0], fy = (py - g.origin[1]) / g.cell[1];
  bool in_grid =
      fx >= 0 && fy >= 0 && fx < static_cast<float>(g.side) && fy < static_cast<float>(g.side);
  const int32_t *cell = nullptr;
  int32_t cell_count = 0;
  if (in_grid) {
    size_t c = static_cast<size_t>(fy) * g.side + static_cast<size_t>(fx);
    cell = g.ids + g.start[c];
    cell_count = g.start[c + 1] - g.start[c];
  }
  if (!in_grid) {
    for (int32_t e = 0; e < x->entry_count; e++)
      if (entry_hit(s, x, x->entries[e], px, py, index)) {
        *id = x->entries[e].id;
        return true;
      }
    return false;
  }
  struct run {
    const int32_t *ids;
    int32_t count, at;
  } runs[3] = {{cell, cell_count, 0}, {g.large, g.large_count, 0}, {x->moved, x->moved_count, 0}};
  for (;;) {
    run *next = nullptr;
    for (run &r : runs)
      if (r.at < r.count && (next == nullptr || r.ids[r.at] < next->ids[next->at]))
        next = &r;
    if (next == nullptr)
      return false;
    int32_t e = next->ids[next->at++];
    if (entry_hit(s, x, x->entries[e], px, py, index)) {
      *id = x->entries[e].id;
      return true;
    }
  }
}

bool d2_method_scene_hit(d2_state *s, const vesk_val args[], uint64_t nargs, vesk_val *result,
                         char *error, uint64_t error_size) noexcept {
  if (nargs < 2) {
    d2_fail(error, error_size, "%s", k_hit_usage);
    return false;
  }
  float px = d2_number(&args[0]), py = d2_number(&args[1]);
  uint32_t id = 0;
  int64_t index = -1;
  bool hit;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    hit = d2_hit(s, px, py, &id, &index);
  }
  *result = {};
  if (hit) {
    result->type = VESK_VAL_INTEGER;
    result->u.integer = static_cast<int64_t>(id) + (index + 1) * (int64_t{1} << 32);
  }
  return true;
}

bool d2_method_group_point(d2_state *s, const vesk_val args[], uint64_t nargs, vesk_val *result,
                           char *error, uint64_t error_size) noexcept {
  if (nargs < 3) {
    d2_fail(error, error_size, "%s", k_point_usage);
    return false;
  }
  uint32_t group = args[0].type == VESK_VAL_INTEGER ? static_cast<uint32_t>(args[0].u.integer)
                                                    : static_cast<uint32_t>(d2_whole(&args[0]));
  bool to_surface = nargs >= 4 && args[3].type != VESK_VAL_NIL &&
                    !(d2_is_number(&args[3]) && d2_number(&args[3]) == 0.0f) &&
                    !(args[3].type == VESK_VAL_BOOL && args[3].u.boolean == 0);
  d2_resolved_group g;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_resolve_group(&g, s, group);
  }
  float out[2];
  if (to_surface)
    d2_group_to_surface(&g, d2_number(&args[1]), d2_number(&args[2]), out);
  else
    d2_surface_to_group(&g, d2_number(&args[1]), d2_number(&args[2]), out);
  if (!d2_float_vector_result(result, out, 2))
    *result = {};
  return true;
}
