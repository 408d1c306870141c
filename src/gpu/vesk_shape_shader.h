// SPDX-License-Identifier: GPL-3.0-or-later
// What the GLSL and HLSL shape programs share, built at compile time: a
// prelude of #defines for the names of vesk_shape_command.h, and one text of
// per-kind bounds, distance and colour functions written in the subset both
// languages accept (GLSL gets float2 and float4 as macros).  Each backend
// puts its own input and output wrapper around them.  Text only.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "gpu/vesk_shape_command.h"

// The helpers take slots 0 to 11 of a command as the float4 rows c0, c1, c2
// and read them through the prelude's D2_AT_ names; point i of a line, cubic
// or triangle is slots 1 + 2 i and 2 + 2 i.
inline constexpr char k_shape_shader_common[] = R"(
float2 shape_point(float4 c0, float4 c1, float4 c2, int i) {
  if (i == 0) return float2(D2_AT_X, D2_AT_Y);
  if (i == 1) return float2(c0.w, c1.x);
  if (i == 2) return c1.yz;
  return float2(c1.w, c2.x);
}
void shape_bounds(int kind, float4 c0, float4 c1, float4 c2, float gsc, float pad, float2 L,
                  out float2 bmin, out float2 bmax) {
  float2 p0 = shape_point(c0, c1, c2, 0), p1 = shape_point(c0, c1, c2, 1);
  float2 p2 = shape_point(c0, c1, c2, 2), p3 = shape_point(c0, c1, c2, 3);
  if (kind == D2_SHAPE_RECT || kind == D2_SHAPE_ROUNDED_RECT || kind == D2_SHAPE_GLYPH) {
    bmin = p0 - pad; bmax = p0 + p1 + pad;
  } else if (kind == D2_SHAPE_SHADOW) {
    float m = max(D2_AT_BLUR, 0.5 / gsc) * 2.5 + max(D2_AT_SPREAD, 0.0) + 3.0 / gsc;
    bmin = p0 - m; bmax = p0 + p1 + m;
  } else if (kind == D2_SHAPE_CIRCLE || kind == D2_SHAPE_ARC) {
    float r = D2_AT_RADIUS + pad; bmin = p0 - r; bmax = p0 + r;
  } else if (kind == D2_SHAPE_LINE) {
    bmin = min(p0, p1) - pad; bmax = max(p0, p1) + pad;
  } else if (kind == D2_SHAPE_CUBIC) {
    bmin = min(min(p0, p1), min(p2, p3)) - pad;
    bmax = max(max(p0, p1), max(p2, p3)) + pad;
  } else if (kind == D2_SHAPE_TRIANGLE) {
    bmin = min(min(p0, p1), p2) - pad; bmax = max(max(p0, p1), p2) + pad;
  } else {
    bmin = float2(0.0, 0.0); bmax = L;
  }
}
bool outside(float2 q, float4 c) {
  return c.z > 0.0 && c.w > 0.0 &&
         (q.x < c.x || q.y < c.y || q.x > c.x + c.z || q.y > c.y + c.w);
}
float box_dist(float2 q, float2 h, float r) {
  float2 k = abs(q) - h + r;
  return min(max(k.x, k.y), 0.0) + length(max(k, float2(0.0, 0.0))) - r;
}
float seg_dist(float2 q, float2 a, float2 b) {
  float2 ab = b - a;
  float t = clamp(dot(q - a, ab) / max(dot(ab, ab), 1e-6), 0.0, 1.0);
  return length(q - a - ab * t);
}
float2 bezier(float2 p0, float2 p1, float2 p2, float2 p3, float t) {
  float u = 1.0 - t;
  return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
}
float cubic_dist(float2 q, float2 p0, float2 p1, float2 p2, float2 p3) {
  float d = 1e9;
  float2 a = p0;
  float t = 0.0;
  for (int i = 1; i <= 16; i++) {
    t += 0.0625;
    float2 b = bezier(p0, p1, p2, p3, t);
    d = min(d, seg_dist(q, a, b));
    a = b;
  }
  return d;
}
float cross2(float2 a, float2 b) { return a.x * b.y - a.y * b.x; }
float tri_dist(float2 q, float2 p0, float2 p1, float2 p2) {
  float2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  float2 v0 = q - p0, v1 = q - p1, v2 = q - p2;
  float2 w0 = v0 - e0 * clamp(dot(v0, e0) / max(dot(e0, e0), 1e-6), 0.0, 1.0);
  float2 w1 = v1 - e1 * clamp(dot(v1, e1) / max(dot(e1, e1), 1e-6), 0.0, 1.0);
  float2 w2 = v2 - e2 * clamp(dot(v2, e2) / max(dot(e2, e2), 1e-6), 0.0, 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  float dd = min(min(dot(w0, w0), dot(w1, w1)), dot(w2, w2));
  float side = min(min(s * cross2(v0, e0), s * cross2(v1, e1)), s * cross2(v2, e2));
  return -sqrt(dd) * sign(side);
}
float wedge_dist(float2 q, float R, float r, float a0, float sweep) {
  float S = clamp(sweep, 0.0, 6.2831853);
  float len = length(q);
  float dr = r > 0.0 ? max(len - R, r - len) : len - R;
  if (S >= 6.282) return dr;
  float m = a0 + S * 0.5;
  float cm = cos(m), sm = sin(m);
  float2 u = float2(cm * q.x + sm * q.y, abs(-sm * q.x + cm * q.y));
  float2 n = float2(cos(S * 0.5), sin(S * 0.5));
  float e = length(u - n * clamp(dot(u, n), max(r, 0.0), R));
  float side = sign(n.x * u.y - n.y * u.x);
  return max(dr, e * side);
}
float shadow_alpha(float alpha, float4 c0, float4 c1, float4 c2, float2 p, float gsc) {
  float2 xy = float2(D2_AT_X, D2_AT_Y), wh = float2(D2_AT_WIDTH, D2_AT_HEIGHT);
  float blur = max(D2_AT_BLUR, 0.5 / gsc);
  float spread = D2_AT_SPREAD;
  float2 h = max(wh * 0.5 + spread, float2(0.5 / gsc, 0.5 / gsc));
  float2 centre = xy + wh * 0.5;
  float r = min(max(D2_AT_DETAIL + spread, 0.0), min(h.x, h.y));
  float d = box_dist(p - centre, h, r);
  float sigma = max(blur * 0.55, 0.5 / gsc);
  float e = exp(-1.6 * clamp(d / sigma, -10.0, 10.0));
  return alpha * e / (1.0 + e);
}
float4 gradient_fill(int mode, float2 p, float4 fill, float4 g, float4 end) {
  float t;
  if (mode == D2_GRADIENT_LINEAR) {
    float2 D = g.zw - g.xy;
    t = clamp(dot(p - g.xy, D) / max(dot(D, D), 1e-6), 0.0, 1.0);
  } else {
    t = clamp(length(p - g.xy) / max(g.z, 1e-6), 0.0, 1.0);
  }
  return fill + (end - fill) * t;
}
float shape_dist(int kind, float4 c0, float4 c1, float4 c2, float2 p, float gsc) {
  float2 xy = shape_point(c0, c1, c2, 0), p1 = shape_point(c0, c1, c2, 1);
  float2 p2 = shape_point(c0, c1, c2, 2), p3 = shape_point(c0, c1, c2, 3);
  float lw = D2_AT_LINE_WIDTH;
  float d;
  if (kind == D2_SHAPE_RECT || kind == D2_SHAPE_ROUNDED_RECT) {
    float2 h = p1 * 0.5;
    float r = kind == D2_SHAPE_ROUNDED_RECT ? min(D2_AT_DETAIL, min(h.x, h.y)) : 0.0;
    d = box_dist(p - (xy + h), h, r);
  } else if (kind == D2_SHAPE_CIRCLE) {
    d = length(p - xy) - D2_AT_RADIUS;
#ifndef VESK_D2_SIMPLE
  } else if (kind == D2_SHAPE_LINE) {
    d = seg_dist(p, xy, p1) - max(lw * 0.5, 0.5 / gsc);
  } else if (kind == D2_SHAPE_CUBIC) {
    d = cubic_dist(p, xy, p1, p2, p3) - max(lw * 0.5, 0.5 / gsc);
  } else if (kind == D2_SHAPE_TRIANGLE) {
    d = tri_dist(p, xy, p1, p2);
  } else if (kind == D2_SHAPE_ARC) {
    d = wedge_dist(p - xy, D2_AT_RADIUS, D2_AT_INNER_RADIUS, D2_AT_START_ANGLE, D2_AT_SWEEP);
#endif
  } else {
    d = 1e6;
  }
  return d;
}
float4 shape_color(int kind, float d, float4 fill, float4 stroke, float lw, float aa) {
  float4 color;
  if (kind == D2_SHAPE_LINE || kind == D2_SHAPE_CUBIC) {
    color = float4(stroke.rgb, stroke.a * (1.0 - smoothstep(-aa, aa, d)));
  } else {
    float e0 = kind == D2_SHAPE_TRIANGLE ? 0.0 : -aa;
    float cover = fill.a > 0.0 ? 1.0 - smoothstep(e0, aa, d) : 0.0;
    color = float4(fill.rgb, fill.a * cover);
    if (stroke.a > 0.0 && lw > 0.0) {
      float sd = abs(d) - lw * 0.5;
      float sa = (1.0 - smoothstep(-aa, aa, sd)) * stroke.a;
      float af = color.a;
      float a = sa + af * (1.0 - sa);
      color.rgb = color.rgb + (stroke.rgb - color.rgb) * sa / max(a, 1e-5);
      color.a = a;
    }
  }
  return color;
}
// Group transforms.  A slot's content point p lands at p * scale + G.xy,
// the scale read by d2_group_scale from G, the transform, and E, the
// group row's third float4 (y scale, keep strokes).
float2 d2_group_scale(float4 G, float4 E) { return float2(G.z, E.x); }
// Logical pixels per content unit across the outline at p, for turning
// distances and widths in content units into pixels.  A uniform scale is
// that scale.  Scaled apart (a circle becomes an ellipse) it is one over
// the length of the distance's gradient on the surface, from one-sided
// differences a sixteenth of a logical pixel apart, taking the steeper side
// on each axis: at a kink such as a line's centre the two sides of a
// central difference cancel, where either side alone has the true slope.
// Far from the group's origin a step stays a few float steps of p long.
float d2_shape_scale(int kind, float4 c0, float4 c1, float4 c2, float2 p, float2 sc) {
  if (sc.x == sc.y) return max(sc.x, 0.001);
  float2 s = max(sc, float2(0.001, 0.001));
  float2 e = max(0.0625 / s, abs(p) * 2e-6);
  float d = shape_dist(kind, c0, c1, c2, p, 1.0);
  float2 ex = float2(e.x, 0.0), ey = float2(0.0, e.y);
  float fx = shape_dist(kind, c0, c1, c2, p + ex, 1.0) - d;
  float bx = d - shape_dist(kind, c0, c1, c2, p - ex, 1.0);
  float fy = shape_dist(kind, c0, c1, c2, p + ey, 1.0) - d;
  float by = d - shape_dist(kind, c0, c1, c2, p - ey, 1.0);
  float2 g = float2(abs(fx) > abs(bx) ? fx : bx, abs(fy) > abs(by) ? fy : by) / (e * s);
  return 1.0 / max(length(g), 1e-6);
}
// Marker sets and polylines, rows of the D2_BUILT_ kinds.  They measure on
// the screen: distances are taken between screen offsets from the group's
// origin, so that sizes and widths stay in screen logical pixels whatever
// the group's scale, and adjacent rows that compare distances to share a
// pixel compute them from the same numbers.
bool built_kind(int kind) { return kind >= D2_BUILT_MARK && kind <= D2_BUILT_AREA; }
// Whether bit `b` (a power of two) is set in the whole number `v` holds.
bool built_bit(float v, float b) {
  float q = floor(floor(v + 0.5) / b);
  return q - 2.0 * floor(q * 0.5) > 0.5;
}
// Screen logical pixels per unit of the row's sizes and widths.
float built_unit(float detail, float2 sc) {
  return built_bit(detail, D2_BUILT_SCALING) ? sqrt(sc.x * sc.y) : 1.0;
}
// Signed distance of screen offset q from a mark of half size r; crosses
// and pluses are bars of half width `bar`, which take the fill colour.
float mark_dist(float form, float2 q, float r, float bar) {
  float2 a = abs(q);
  if (form == D2_MARKER_CIRCLE) return length(q) - r;
  if (form == D2_MARKER_SQUARE) return box_dist(q, float2(r, r), 0.0);
  if (form == D2_MARKER_DIAMOND)
    return box_dist(float2(q.x + q.y, q.y - q.x) * 0.70710678, float2(r, r) * 0.70710678, 0.0);
  if (form == D2_MARKER_TRIANGLE) return tri_dist(q, float2(0.0, -r), float2(r, r), float2(-r, r));
  if (form == D2_MARKER_CROSS) return seg_dist(a, float2(0.0, 0.0), float2(r, r)) - bar;
  if (form == D2_MARKER_PLUS)
    return min(seg_dist(a, float2(0.0, 0.0), float2(r, 0.0)),
               seg_dist(a, float2(0.0, 0.0), float2(0.0, r))) - bar;
  return 1e6;
}
// Replaces the local box of a built row: its reach in screen pixels,
// brought back to local units.  Other kinds keep theirs.
void built_bounds(int kind, float4 c0, float4 c1, float4 c2, float4 G, float4 E,
                  inout float2 bmin, inout float2 bmax) {
  if (!built_kind(kind)) return;
  float2 sc = max(d2_group_scale(G, E), float2(0.001, 0.001));
  float k = built_unit(D2_AT_DETAIL, sc);
  float2 p0 = shape_point(c0, c1, c2, 0), p1 = shape_point(c0, c1, c2, 1);
  float2 p2 = shape_point(c0, c1, c2, 2), p3 = shape_point(c0, c1, c2, 3);
  float2 lo, hi;
  // Room for anti-aliasing and the thinnest line; areas are cut hard at
  // their sides, where half a pixel keeps rasterisation from cutting first.
  float2 m = float2(1.5, 1.5);
  if (kind == D2_BUILT_MARK) {
    lo = p0; hi = p0;
    m += (max(D2_AT_WIDTH, 0.0) + max(D2_AT_LINE_WIDTH, 0.0)) * 0.5 * k;
  } else if (kind == D2_BUILT_SEGMENT) {
    lo = min(p1, p2); hi = max(p1, p2);
    m += max(D2_AT_LINE_WIDTH * k * 0.5, 0.5);
  } else {
    lo = min(min(p0, p1), min(p2, p3)); hi = max(max(p0, p1), max(p2, p3));
    m.x = 0.5;
  }
  bmin = lo - m / sc; bmax = hi + m / sc;
}
// The colour of a built row at world point w (logical pixels), taken at
// the centre of its device pixel.
float4 built_color(int kind, float4 c0, float4 c1, float4 c2, float4 fill, float4 stroke,
                   float2 w, float4 G, float4 E, float scale) {
  float s = max(scale, 0.001);
  float2 q = (floor(w * s) + 0.5) / s - G.xy;
  float2 sc = d2_group_scale(G, E);
  float k = built_unit(D2_AT_DETAIL, sc);
  float aa = 0.75 / max(scale, 1.0);
  float4 none = float4(0.0, 0.0, 0.0, 0.0);
  float2 p0 = shape_point(c0, c1, c2, 0) * sc, p1 = shape_point(c0, c1, c2, 1) * sc;
  float2 p2 = shape_point(c0, c1, c2, 2) * sc, p3 = shape_point(c0, c1, c2, 3) * sc;
  if (kind == D2_BUILT_MARK) {
    float form = floor(D2_AT_DETAIL + 0.5);
    form -= 16.0 * floor(form / 16.0);
    float r = D2_AT_WIDTH * 0.5 * k, lw = D2_AT_LINE_WIDTH * k;
    if (form == D2_MARKER_CROSS || form == D2_MARKER_PLUS)
      return shape_color(D2_SHAPE_RECT, mark_dist(form, q - p0, r, max(lw * 0.5, 0.5)), fill,
                         none, 0.0, aa);
    return shape_color(D2_SHAPE_RECT, mark_dist(form, q - p0, r, 0.0), fill, stroke, lw, aa);
  }
  if (kind == D2_BUILT_SEGMENT) {
    // Each pixel goes to the nearest of the segments that meet at a joint,
    // so a translucent line is blended once there.
    float d = seg_dist(q, p1, p2);
    if (built_bit(D2_AT_DETAIL, D2_BUILT_PREV) && !(d < seg_dist(q, p0, p1))) return none;
    if (built_bit(D2_AT_DETAIL, D2_BUILT_NEXT) && seg_dist(q, p2, p3) < d) return none;
    return shape_color(D2_SHAPE_LINE, d - max(D2_AT_LINE_WIDTH * k * 0.5, 0.5), fill, stroke,
                       0.0, aa);
  }
  // An area: the columns [start x, end x) between the line and the
  // baseline, cut hard at the sides so that neighbours meet without a seam.
  if (q.x < min(p0.x, p1.x) || q.x >= max(p0.x, p1.x)) return none;
  float2 e = p1 - p0;
  float line_y = p0.y + e.y * (q.x - p0.x) / e.x;
  float below = (e.x * (q.y - p0.y) - e.y * (q.x - p0.x)) / length(e) * sign(e.x);
  float side = p2.y >= line_y ? 1.0 : -1.0;
  return shape_color(D2_SHAPE_RECT, max(-side * below, side * (q.y - p2.y)), fill, none, 0.0, aa);
}
)";

// The text of `parts` one after another, NUL-terminated.
template <size_t N, size_t Count>
constexpr std::array<char, N + 1> shader_join(const std::array<std::string_view, Count> &parts) {
  std::array<char, N + 1> out{};
  size_t at = 0;
  for (std::string_view p : parts)
    for (char c : p)
      out[at++] = c;
  return out;
}

template <size_t Count>
constexpr size_t shader_length(const std::array<std::string_view, Count> &parts) {
  size_t n = 0;
  for (std::string_view p : parts)
    n += p.size();
  return n;
}

// Writes the prelude to `out` unless it is null; answers its length.  Each
// name becomes "#define NAME value"; each slot also gets D2_AT_<name>, its
// component of the float4 rows c0, c1, ... that hold a command, and
// D2_ROW_<name>, the row it starts.
constexpr size_t shape_prelude_write(char *out) {
  size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) {
      if (out != nullptr)
        out[at] = c;
      at++;
    }
  };
  auto num = [&](int32_t v) {
    char digits[12] = {};
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (n > 0)
      put(std::string_view(&digits[--n], 1));
  };
  constexpr std::string_view slot = "D2_SLOT_";
  for (const d2_shape_name &s : k_shape_names) {
    std::string_view name = s.name;
    put("#define ");
    put(name);
    put(" ");
    num(s.value);
    put("\n");
    if (name.starts_with(slot)) {
      put("#define D2_AT_");
      put(name.substr(slot.size()));
      put(" c");
      num(s.value / 4);
      put(".");
      put(std::string_view("xyzw").substr(static_cast<size_t>(s.value % 4), 1));
      put("\n#define D2_ROW_");
      put(name.substr(slot.size()));
      put(" ");
      num(s.value / 4);
      put("\n");
    }
  }
  return at;
}

constexpr std::array<char, shape_prelude_write(nullptr) + 1> shape_prelude() {
  std::array<char, shape_prelude_write(nullptr) + 1> out{};
  shape_prelude_write(out.data());
  return out;
}

inline constexpr auto k_shape_prelude = shape_prelude();
inline constexpr std::string_view k_shape_prelude_text(k_shape_prelude.data(),
                                                       k_shape_prelude.size() - 1);
