// SPDX-License-Identifier: GPL-3.0-or-later
// A CPU model of the 2D shape shading for the GPU tests: every kind, both
// gradient modes, strokes, clips and group transforms (x and y scaled
// apart, strokes kept in pixels), evaluated at pixel
// centres in double precision and composed over a clear colour the way the
// blend state does.  Written from the shading rules, independently of the
// GLSL, so that read-back can be checked against it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/vesk_gpu.h"
#include "gpu/vesk_shape_command.h"

namespace ref2d {

struct v2 {
  double x, y;
};
inline v2 operator-(v2 a, v2 b) { return {a.x - b.x, a.y - b.y}; }
inline v2 operator+(v2 a, v2 b) { return {a.x + b.x, a.y + b.y}; }
inline v2 operator*(v2 a, double k) { return {a.x * k, a.y * k}; }
inline double dot(v2 a, v2 b) { return a.x * b.x + a.y * b.y; }
inline double len(v2 a) { return std::sqrt(dot(a, a)); }
inline double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
inline double sgn(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }
inline int nearest(double v) { return static_cast<int>(v + 0.5); }
inline double smooth(double e0, double e1, double x) {
  double t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

inline double rbox(v2 q, v2 h, double r) {
  double kx = std::fabs(q.x) - h.x + r, ky = std::fabs(q.y) - h.y + r;
  return std::min(std::max(kx, ky), 0.0) + len({std::max(kx, 0.0), std::max(ky, 0.0)}) - r;
}
inline double segment(v2 q, v2 a, v2 b) {
  v2 ab = b - a;
  double t = clamp(dot(q - a, ab) / std::max(dot(ab, ab), 1e-6), 0.0, 1.0);
  return len(q - a - ab * t);
}
inline double cubic(v2 q, const v2 p[4]) {
  auto at = [&](double t) {
    double u = 1 - t;
    return p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) + p[3] * (t * t * t);
  };
  double d = 1e9;
  for (int i = 0; i < 16; i++)
    d = std::min(d, segment(q, at(i / 16.0), at((i + 1) / 16.0)));
  return d;
}
inline double triangle(v2 q, const v2 p[3]) {
  v2 e[3] = {p[1] - p[0], p[2] - p[1], p[0] - p[2]};
  double s = sgn(e[0].x * e[2].y - e[0].y * e[2].x);
  double near2 = 1e300, side = 1e300;
  for (int i = 0; i < 3; i++) {
    v2 v = q - p[i];
    v2 w = v - e[i] * clamp(dot(v, e[i]) / std::max(dot(e[i], e[i]), 1e-6), 0.0, 1.0);
    near2 = std::min(near2, dot(w, w));
    side = std::min(side, s * (v.x * e[i].y - v.y * e[i].x));
  }
  return -std::sqrt(near2) * sgn(side);
}
inline double wedge(v2 q, double R, double r, double a0, double sweep) {
  double S = clamp(sweep, 0.0, 6.2831853);
  double l = len(q);
  double dr = r > 0 ? std::max(l - R, r - l) : l - R;
  if (S >= 6.282)
    return dr;
  double m = a0 + S / 2;
  v2 u = {std::cos(m) * q.x + std::sin(m) * q.y, std::fabs(-std::sin(m) * q.x + std::cos(m) * q.y)};
  v2 n = {std::cos(S / 2), std::sin(S / 2)};
  double e = len(u - n * clamp(dot(u, n), std::max(r, 0.0), R));
  return std::max(dr, e * sgn(n.x * u.y - n.y * u.x));
}

inline bool outside(v2 q, const float *c) {
  return c[2] > 0 && c[3] > 0 &&
         (q.x < c[0] || q.y < c[1] || q.x > c[0] + c[2] || q.y > c[1] + c[3]);
}

using rgba = std::array<double, 4>; // straight alpha

// A group row's scales, and the smaller one, at least 0.001, which sets
// margins and the blur and width floors of shadows.
inline v2 group_scale(const float *G) { return {G[GPU_2D_GROUP_SCALE], G[GPU_2D_GROUP_SCALE_Y]}; }
inline double least_scale(const float *G) {
  return std::max(std::min<double>(G[GPU_2D_GROUP_SCALE], G[GPU_2D_GROUP_SCALE_Y]), 0.001);
}
inline bool keeps_strokes(const float *G) { return G[GPU_2D_GROUP_KEEP_STROKES] > 0.5; }

// The whole number a float slot holds, as the programs round it.
inline int bits(float v) { return static_cast<int>(std::floor(v + 0.5)); }

// Fill coverage of distance d with a stroke centred on the outline laid
// over it, as every outlined kind paints.
inline rgba paint(double d, double e0, rgba fill, const rgba &stroke, double lw, double aa) {
  double cover = fill[3] > 0 ? 1 - smooth(e0, aa, d) : 0.0;
  rgba out = {fill[0], fill[1], fill[2], fill[3] * cover};
  if (stroke[3] > 0 && lw > 0) {
    double sa = (1 - smooth(-aa, aa, std::fabs(d) - lw * 0.5)) * stroke[3];
    double a = sa + out[3] * (1 - sa);
    for (int i = 0; i < 3; i++)
      out[i] += (stroke[i] - out[i]) * sa / std::max(a, 1e-5);
    out[3] = a;
  }
  return out;
}

// A mark of half size r around the origin; crosses and pluses are bars of
// half width `bar`.
inline double mark(int form, v2 q, double r, double bar) {
  const double h = std::sqrt(0.5);
  v2 a = {std::fabs(q.x), std::fabs(q.y)}, o = {0, 0};
  switch (form) {
  case D2_MARKER_CIRCLE:
    return len(q) - r;
  case D2_MARKER_SQUARE:
    return rbox(q, {r, r}, 0);
  case D2_MARKER_DIAMOND:
    return rbox({(q.x + q.y) * h, (q.y - q.x) * h}, {r * h, r * h}, 0);
  case D2_MARKER_TRIANGLE: {
    const v2 t[3] = {{0, -r}, {r, r}, {-r, r}};
    return triangle(q, t);
  }
  case D2_MARKER_CROSS:
    return segment(a, o, {r, r}) - bar;
  case D2_MARKER_PLUS:
    return std::min(segment(a, o, {r, 0}), segment(a, o, {0, r})) - bar;
  default:
    return 1e6;
  }
}

// Rows of marker sets and polylines at screen offset q from the group's
// origin (logical pixels): sizes in screen pixels unless they scale, a
// segment's pixels given to the nearest segment of its joints, areas cut
// hard at their columns' sides.
inline rgba built(int kind, const float *c, const rgba &fill, const rgba &stroke, v2 q,
                  v2 sc, double scale) {
  const rgba none = {0, 0, 0, 0};
  int detail = bits(c[D2_SLOT_DETAIL]);
  double unit = detail & D2_BUILT_SCALING ? std::sqrt(sc.x * sc.y) : 1.0;
  double aa = 0.75 / std::max(scale, 1.0);
  v2 pt[4];
  for (int i = 0; i < 4; i++)
    pt[i] = v2{c[D2_SLOT_POINTS + 2 * i] * sc.x, c[D2_SLOT_POINTS + 2 * i + 1] * sc.y};
  if (kind == D2_BUILT_MARK) {
    int form = detail & 15;
    double r = c[D2_SLOT_WIDTH] * 0.5 * unit, lw = c[D2_SLOT_LINE_WIDTH] * unit;
    if (form == D2_MARKER_CROSS || form == D2_MARKER_PLUS)
      return paint(mark(form, q - pt[0], r, std::max(lw * 0.5, 0.5)), -aa, fill, none, 0, aa);
    return paint(mark(form, q - pt[0], r, 0), -aa, fill, stroke, lw, aa);
  }
  if (kind == D2_BUILT_SEGMENT) {
    double d = segment(q, pt[1], pt[2]);
    if ((detail & D2_BUILT_PREV) && !(d < segment(q, pt[0], pt[1])))
      return none;
    if ((detail & D2_BUILT_NEXT) && segment(q, pt[2], pt[3]) < d)
      return none;
    d -= std::max(c[D2_SLOT_LINE_WIDTH] * unit * 0.5, 0.5);
    return {stroke[0], stroke[1], stroke[2], stroke[3] * (1 - smooth(-aa, aa, d))};
  }
  if (q.x < std::min(pt[0].x, pt[1].x) || q.x >= std::max(pt[0].x, pt[1].x))
    return none;
  v2 e = pt[1] - pt[0];
  double line_y = pt[0].y + e.y * (q.x - pt[0].x) / e.x;
  double below = (e.x * (q.y - pt[0].y) - e.y * (q.x - pt[0].x)) / len(e) * sgn(e.x);
  double side = pt[2].y >= line_y ? 1.0 : -1.0;
  return paint(std::max(-side * below, side * (q.y - pt[2].y)), -aa, fill, none, 0, aa);
}

// The quad the shape covers, in world logical pixels, with group row G;
// false when culled.
inline bool world_box(const float *c, const float *G, v2 res_logical, v2 *wmin, v2 *wmax) {
  const float *K = G + GPU_2D_GROUP_CLIP;
  if (G[GPU_2D_GROUP_OPACITY] <= 0.001)
    return false;
  double gsc = least_scale(G);
  double lw = c[D2_SLOT_LINE_WIDTH];
  if (keeps_strokes(G))
    lw /= gsc;
  double pad = std::max(lw * 0.5, 0.0) + 3 / gsc;
  int kind = nearest(c[D2_SLOT_KIND]);
  v2 lo, hi;
  auto mm = [&](int n) {
    lo = {1e300, 1e300};
    hi = {-1e300, -1e300};
    for (int i = 0; i < n; i++) {
      const float *pt = c + D2_SLOT_POINTS + 2 * i;
      lo = {std::min<double>(lo.x, pt[0]), std::min<double>(lo.y, pt[1])};
      hi = {std::max<double>(hi.x, pt[0]), std::max<double>(hi.y, pt[1])};
    }
    lo = lo - v2{pad, pad};
    hi = hi + v2{pad, pad};
  };
  float x = c[D2_SLOT_X], y = c[D2_SLOT_Y];
  double reach = 0; // screen logical pixels past the transformed box
  if (kind >= D2_BUILT_MARK && kind <= D2_BUILT_AREA) {
    pad = 0;
    double unit = bits(c[D2_SLOT_DETAIL]) & D2_BUILT_SCALING
                      ? std::sqrt(G[GPU_2D_GROUP_SCALE] * G[GPU_2D_GROUP_SCALE_Y])
                      : 1.0;
    if (kind == D2_BUILT_MARK) {
      mm(1);
      reach = (std::max(c[D2_SLOT_WIDTH], 0.0f) + std::max(c[D2_SLOT_LINE_WIDTH], 0.0f)) * 0.5 * unit;
    } else if (kind == D2_BUILT_SEGMENT) {
      // Points 1 and 2 are the segment's own.
      lo = {std::min(c[3], c[5]), std::min(c[4], c[6])};
      hi = {std::max(c[3], c[5]), std::max(c[4], c[6])};
      reach = std::max(c[D2_SLOT_LINE_WIDTH] * unit * 0.5, 0.5);
    } else {
      mm(4);
    }
    reach += 1.5;
  } else if (kind == D2_SHAPE_RECT || kind == D2_SHAPE_ROUNDED_RECT || kind == D2_SHAPE_GLYPH ||
      kind == D2_SHAPE_SHADOW) {
    double m = kind == D2_SHAPE_SHADOW ? std::max(c[D2_SLOT_BLUR], float(0.5 / gsc)) * 2.5 +
                                             std::max(c[D2_SLOT_SPREAD], 0.0f) + 3 / gsc
                                       : pad;
    lo = {x - m, y - m};
    hi = {x + c[D2_SLOT_WIDTH] + m, y + c[D2_SLOT_HEIGHT] + m};
  } else if (kind == D2_SHAPE_CIRCLE || kind == D2_SHAPE_ARC) {
    double r = c[D2_SLOT_RADIUS] + pad;
    lo = {x - r, y - r};
    hi = {x + r, y + r};
  } else if (kind == D2_SHAPE_LINE) {
    mm(2);
  } else if (kind == D2_SHAPE_CUBIC) {
    mm(4);
  } else if (kind == D2_SHAPE_TRIANGLE) {
    mm(3);
  } else {
    lo = {0, 0};
    hi = res_logical;
  }
  v2 S = group_scale(G);
  *wmin = {lo.x * S.x + G[GPU_2D_GROUP_X] - reach, lo.y * S.y + G[GPU_2D_GROUP_Y] - reach};
  *wmax = {hi.x * S.x + G[GPU_2D_GROUP_X] + reach, hi.y * S.y + G[GPU_2D_GROUP_Y] + reach};
  if (wmax->x < 0 || wmax->y < 0 || wmin->x > res_logical.x || wmin->y > res_logical.y)
    return false;
  if (K[2] > 0 && K[3] > 0 &&
      (wmax->x < K[0] || wmax->y < K[1] || wmin->x > K[0] + K[2] || wmin->y > K[1] + K[3]))
    return false;
  return true;
}

// The signed distance of shape row c at content point p, with stroke width
// lw; gsc is content units to pixels, for a line's least half-width.
inline double distance(const float *c, v2 p, double gsc, double lw) {
  int kind = nearest(c[D2_SLOT_KIND]);
  v2 xy = {c[D2_SLOT_X], c[D2_SLOT_Y]}, wh = {c[D2_SLOT_WIDTH], c[D2_SLOT_HEIGHT]};
  const float *pt = c + D2_SLOT_POINTS;
  v2 pts[4] = {{pt[0], pt[1]}, {pt[2], pt[3]}, {pt[4], pt[5]}, {pt[6], pt[7]}};
  if (kind == D2_SHAPE_RECT || kind == D2_SHAPE_ROUNDED_RECT) {
    v2 h = wh * 0.5;
    double r = kind == D2_SHAPE_ROUNDED_RECT ? std::min<double>(c[D2_SLOT_DETAIL], std::min(h.x, h.y))
                                             : 0.0;
    return rbox(p - (xy + h), h, r);
  }
  if (kind == D2_SHAPE_CIRCLE)
    return len(p - xy) - c[D2_SLOT_RADIUS];
  if (kind == D2_SHAPE_LINE)
    return segment(p, pts[0], pts[1]) - std::max(lw * 0.5, 0.5 / gsc);
  if (kind == D2_SHAPE_CUBIC)
    return cubic(p, pts) - std::max(lw * 0.5, 0.5 / gsc);
  if (kind == D2_SHAPE_TRIANGLE)
    return triangle(p, pts);
  if (kind == D2_SHAPE_ARC)
    return wedge(p - xy, c[D2_SLOT_RADIUS], c[D2_SLOT_INNER_RADIUS], c[D2_SLOT_START_ANGLE],
                 c[D2_SLOT_SWEEP]);
  return 1e6;
}

// Logical pixels per content unit across the outline at p.  Under a
// uniform scale, that scale; scaled apart, one over the length of the
// distance's gradient on the surface, each axis taking the steeper of the
// two one-sided differences over a sixteenth of a logical pixel (or two
// millionths of p, far from the origin).
inline double outline_scale(const float *c, v2 p, const float *G) {
  v2 S = group_scale(G);
  if (G[GPU_2D_GROUP_SCALE] == G[GPU_2D_GROUP_SCALE_Y])
    return least_scale(G);
  const double lw = c[D2_SLOT_LINE_WIDTH];
  S = {std::max(S.x, 0.001), std::max(S.y, 0.001)};
  const v2 e = {std::max(0.0625 / S.x, std::fabs(p.x) * 2e-6),
                std::max(0.0625 / S.y, std::fabs(p.y) * 2e-6)};
  double d = distance(c, p, 1, lw);
  auto steeper = [&](v2 step) {
    double ahead = distance(c, p + step, 1, lw) - d, behind = d - distance(c, p - step, 1, lw);
    return std::fabs(ahead) > std::fabs(behind) ? ahead : behind;
  };
  v2 g = {steeper({e.x, 0}) / (e.x * S.x), steeper({0, e.y}) / (e.y * S.y)};
  return 1.0 / std::max(len(g), 1e-6);
}

// The colour one shape row gives at world point w (logical pixels) in
// group row G.
inline rgba shade(const float *c, const float *G, v2 w, double scale) {
  const rgba none = {0, 0, 0, 0};
  v2 S = group_scale(G);
  v2 p = {(w.x - G[GPU_2D_GROUP_X]) / S.x, (w.y - G[GPU_2D_GROUP_Y]) / S.y};
  if (outside(w, G + GPU_2D_GROUP_CLIP) || outside(p, c + D2_SLOT_CLIP))
    return none;
  double gsc = least_scale(G), gop = G[GPU_2D_GROUP_OPACITY];
  int kind = nearest(c[D2_SLOT_KIND]);
  v2 xy = {c[D2_SLOT_X], c[D2_SLOT_Y]}, wh = {c[D2_SLOT_WIDTH], c[D2_SLOT_HEIGHT]};
  const float *f = c + D2_SLOT_FILL, *s = c + D2_SLOT_STROKE;
  rgba fill = {f[0], f[1], f[2], f[3]}, stroke = {s[0], s[1], s[2], s[3]};
  if (kind == D2_SHAPE_SHADOW) {
    double blur = std::max<double>(c[D2_SLOT_BLUR], 0.5 / gsc), spread = c[D2_SLOT_SPREAD];
    v2 h = {std::max(wh.x * 0.5 + spread, 0.5 / gsc), std::max(wh.y * 0.5 + spread, 0.5 / gsc)};
    double r = std::min(std::max(c[D2_SLOT_DETAIL] + spread, 0.0), std::min(h.x, h.y));
    double d = rbox(p - (xy + wh * 0.5), h, r);
    double sigma = std::max(blur * 0.55, 0.5 / gsc);
    double e = std::exp(-1.6 * clamp(d / sigma, -10, 10));
    double a = fill[3] * gop * e / (1 + e);
    return a <= 0.002 ? none : rgba{fill[0], fill[1], fill[2], a};
  }
  int mode = nearest(c[D2_SLOT_GRADIENT]);
  if (mode == D2_GRADIENT_LINEAR || mode == D2_GRADIENT_RADIAL) {
    const float *g = c + D2_SLOT_GRADIENT_GEOMETRY, *end = c + D2_SLOT_GRADIENT_END;
    v2 g0 = {g[0], g[1]};
    double t;
    if (mode == D2_GRADIENT_LINEAR) {
      v2 D = v2{g[2], g[3]} - g0;
      t = clamp(dot(p - g0, D) / std::max(dot(D, D), 1e-6), 0, 1);
    } else {
      t = clamp(len(p - g0) / std::max<double>(g[2], 1e-6), 0, 1);
    }
    for (int i = 0; i < 4; i++)
      fill[i] += (end[i] - fill[i]) * t;
  }
  fill[3] *= gop;
  stroke[3] *= gop;
  if (kind == D2_SHAPE_GLYPH) {
    v2 uv = {(p.x - xy.x) / std::max(wh.x, 1e-4), (p.y - xy.y) / std::max(wh.y, 1e-4)};
    if (uv.x < 0 || uv.y < 0 || uv.x >= 1 || uv.y >= 1)
      return none;
    int g = std::clamp(nearest(c[D2_SLOT_DETAIL]) - 32, 0, 94);
    int col = std::clamp(static_cast<int>(std::floor(uv.x * 8)), 0, 7);
    int row = std::clamp(static_cast<int>(std::floor(uv.y * 8)), 0, 7);
    double a = (k_font8x8[g * 8 + row] & (0x80 >> col)) ? 1.0 : 0.0;
    return a <= 0.1 ? none : rgba{fill[0], fill[1], fill[2], fill[3] * a};
  }
  if (kind >= D2_BUILT_MARK && kind <= D2_BUILT_AREA) {
    rgba out = built(kind, c, fill, stroke, w - v2{G[GPU_2D_GROUP_X], G[GPU_2D_GROUP_Y]},
                     group_scale(G), scale);
    return out[3] > 0.001 ? out : none;
  }
  double k = outline_scale(c, p, G);
  double lw = c[D2_SLOT_LINE_WIDTH];
  if (keeps_strokes(G))
    lw /= k;
  double aa = (0.75 / std::max(scale, 1.0)) / k;
  double d = distance(c, p, k, lw);
  rgba out;
  if (kind == D2_SHAPE_LINE || kind == D2_SHAPE_CUBIC) {
    out = {stroke[0], stroke[1], stroke[2], stroke[3] * (1 - smooth(-aa, aa, d))};
  } else {
    out = paint(d, kind == D2_SHAPE_TRIANGLE ? 0.0 : -aa, fill, stroke, lw, aa);
  }
  return out[3] > 0.001 ? out : none;
}

// A frame being composed: premultiplied colour per device pixel, top row
// first, starting from a clear colour.
struct canvas {
  int width, height;
  double scale;
  std::vector<double> px;
};

inline canvas cleared(int width, int height, double scale, const std::array<double, 4> &clear) {
  canvas f = {width, height, scale, std::vector<double>(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < f.px.size(); i += 4)
    for (int c = 0; c < 4; c++)
      f.px[i + c] = c < 3 ? clear[c] * clear[3] : clear[3];
  return f;
}

// Straight-alpha s over pixel (x, y), as the blend state composes.
inline void over(canvas &f, int x, int y, const rgba &s) {
  double *d = &f.px[(static_cast<size_t>(y) * f.width + x) * 4];
  for (int k = 0; k < 3; k++)
    d[k] = s[k] * s[3] + d[k] * (1 - s[3]);
  d[3] = s[3] + d[3] * (1 - s[3]);
}

// RGBA8 as read back.
inline std::vector<uint8_t> bytes(const canvas &f) {
  std::vector<uint8_t> out(f.px.size());
  for (size_t i = 0; i < f.px.size(); i++)
    out[i] = static_cast<uint8_t>(std::lround(clamp(f.px[i], 0, 1) * 255));
  return out;
}

// Draws `rows` (36 floats each) with `groups` (12 floats per slot) over a
// clear colour into width x height device pixels, RGBA8 top row first.
inline std::vector<uint8_t> render(const std::vector<float> &rows, const std::vector<float> &groups,
                                   int width, int height, double scale,
                                   const std::array<double, 4> &clear) {
  canvas f = cleared(width, height, scale, clear);
  v2 res = {width / scale, height / scale};
  for (size_t r = 0; r + k_gpu_2d_row_floats <= rows.size(); r += k_gpu_2d_row_floats) {
    const float *c = &rows[r];
    int slot = std::max(nearest(c[D2_SLOT_GROUP]), 0);
    static const float zero[k_gpu_2d_group_floats] = {};
    const size_t at = static_cast<size_t>(slot) * k_gpu_2d_group_floats;
    const float *G = at + k_gpu_2d_group_floats <= groups.size() ? &groups[at] : zero;
    v2 lo, hi;
    if (!world_box(c, G, res, &lo, &hi))
      continue;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        v2 w = {(x + 0.5) / scale, (y + 0.5) / scale};
        if (w.x < lo.x || w.y < lo.y || w.x > hi.x || w.y > hi.y)
          continue;
        over(f, x, y, shade(c, G, w, scale));
      }
  }
  return bytes(f);
}

} // namespace ref2d
