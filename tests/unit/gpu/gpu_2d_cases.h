// SPDX-License-Identifier: GPL-3.0-or-later
// The 2D shading cases every GPU backend's tests draw and compare with the
// CPU model: shape rows of every kind, gradient, stroke, clip and group
// (uniform, scaled apart on x and y, keeping strokes in pixels),
// images and labels, with the frames that draw them through the vesk_gpu_2d
// calls and the comparison.  Free of any test framework, so that the GL
// tests and the Windows test program share it; the calls run on the thread
// that owns the object, as the backends require.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "gl_2d_reference.h"
#include "gpu/vesk_gpu.h"
#include "gpu/vesk_gpu_rows.h"
#include "gpu/vesk_shape_command.h"
#include "gpu_2d_media_reference.h"

namespace cases2d {

using pixels = std::vector<uint8_t>;

constexpr int k_tolerance = 3; // of 255, per channel

// A shape row: kind, geometry and detail, line width, gradient mode, fill,
// stroke, clip, gradient, gradient end, group slot.
struct row_spec {
  float kind;
  std::vector<float> geo; // from D2_SLOT_POINTS through D2_SLOT_DETAIL
  float fill[4] = {0, 0, 0, 0};
  float stroke[4] = {0, 0, 0, 0};
  float line_width = 0;
  float clip[4] = {0, 0, 0, 0};
  float mode = 0;
  float grad[4] = {0, 0, 0, 0};
  float grad_end[4] = {0, 0, 0, 0};
  float slot = 0;
};

inline std::vector<float> row(const row_spec &r) {
  std::vector<float> f(k_gpu_2d_row_floats, 0.0f);
  f[D2_SLOT_KIND] = r.kind;
  for (size_t i = 0; i < r.geo.size() && i <= size_t{D2_SLOT_DETAIL - D2_SLOT_POINTS}; i++)
    f[D2_SLOT_POINTS + i] = r.geo[i];
  f[D2_SLOT_LINE_WIDTH] = r.line_width;
  f[D2_SLOT_GRADIENT] = r.mode;
  for (int i = 0; i < 4; i++) {
    f[D2_SLOT_FILL + i] = r.fill[i];
    f[D2_SLOT_STROKE + i] = r.stroke[i];
    f[D2_SLOT_CLIP + i] = r.clip[i];
    f[D2_SLOT_GRADIENT_GEOMETRY + i] = r.grad[i];
    f[D2_SLOT_GRADIENT_END + i] = r.grad_end[i];
  }
  f[D2_SLOT_GROUP] = r.slot;
  return f;
}

inline std::vector<float> rows(const std::vector<row_spec> &specs) {
  std::vector<float> out;
  for (const row_spec &s : specs) {
    std::vector<float> f = row(s);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

inline const std::vector<float> k_identity(k_gpu_2d_identity_group,
                                           k_gpu_2d_identity_group + k_gpu_2d_group_floats);

// A group row: translation, scales across and down, opacity, clip (x, y,
// width, height; zeros for none) and whether strokes keep their width in
// logical pixels.
inline std::vector<float> group_row(float x, float y, float sx, float sy, float opacity,
                                    std::array<float, 4> clip = {0, 0, 0, 0}, bool keep = false) {
  std::vector<float> g(k_gpu_2d_group_floats, 0.0f);
  g[GPU_2D_GROUP_X] = x, g[GPU_2D_GROUP_Y] = y;
  g[GPU_2D_GROUP_SCALE] = sx, g[GPU_2D_GROUP_SCALE_Y] = sy;
  g[GPU_2D_GROUP_OPACITY] = opacity;
  for (int i = 0; i < 4; i++)
    g[GPU_2D_GROUP_CLIP + i] = clip[i];
  g[GPU_2D_GROUP_KEEP_STROKES] = keep ? 1.0f : 0.0f;
  return g;
}

// The identity slot followed by `slots`.
inline std::vector<float> group_table(std::initializer_list<std::vector<float>> slots) {
  std::vector<float> t = k_identity;
  for (const std::vector<float> &g : slots)
    t.insert(t.end(), g.begin(), g.end());
  return t;
}

inline row_spec in_slot(row_spec r, float slot) {
  r.slot = slot;
  return r;
}

// A mark row: centre, size across, marker shape and bits, stroke width.
inline row_spec mark(float x, float y, float size, int form, std::array<float, 4> fill,
                     std::array<float, 4> stroke = {}, float width = 0, int bits = 0) {
  row_spec r{D2_BUILT_MARK, {x, y, size, 0, 0, 0, 0, 0, static_cast<float>(form | bits)}};
  for (int i = 0; i < 4; i++)
    r.fill[i] = fill[i], r.stroke[i] = stroke[i];
  r.line_width = width;
  return r;
}

// The rows a polyline through `pts` (x, y pairs) draws with: its areas down
// to `baseline` when `fill` has alpha, then one segment row per segment
// naming the neighbours it shares joints with.
inline std::vector<row_spec> polyline(const std::vector<float> &pts, float width,
                                      std::array<float, 4> stroke, std::array<float, 4> fill = {},
                                      float baseline = 0, int bits = 0, float slot = 0) {
  int n = static_cast<int>(pts.size() / 2);
  auto at = [&](int i) { return std::array<float, 2>{pts[2 * i], pts[2 * i + 1]}; };
  std::vector<row_spec> out;
  for (int j = 0; fill[3] > 0 && j + 1 < n; j++) {
    auto a = at(j), b = at(j + 1);
    row_spec r{D2_BUILT_AREA, {a[0], a[1], b[0], b[1], b[0], baseline, a[0], baseline}};
    std::copy(fill.begin(), fill.end(), r.fill);
    r.slot = slot;
    out.push_back(r);
  }
  for (int j = 0; j == 0 || j + 1 < n; j++) {
    auto p = at(std::max(j - 1, 0)), a = at(j), b = at(std::min(j + 1, n - 1));
    auto q = at(std::min(j + 2, n - 1));
    int flags = bits | (j > 0 ? D2_BUILT_PREV : 0) | (j + 2 < n ? D2_BUILT_NEXT : 0);
    row_spec r{D2_BUILT_SEGMENT,
               {p[0], p[1], a[0], a[1], b[0], b[1], q[0], q[1], static_cast<float>(flags)}};
    std::copy(stroke.begin(), stroke.end(), r.stroke);
    r.line_width = width;
    r.slot = slot;
    out.push_back(r);
  }
  return out;
}

// "" when every channel is within tolerance, else the first that is not.
inline std::string mismatch(const pixels &got, const pixels &want, int w, int tolerance) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); i++)
    if (std::abs(got[i] - want[i]) > tolerance) {
      size_t p = i / 4;
      return "pixel (" + std::to_string(p % w) + ", " + std::to_string(p / w) + ") channel " +
             std::to_string(i % 4) + ": GPU " + std::to_string(got[i]) + ", model " +
             std::to_string(want[i]);
    }
  return "";
}

struct shading_case {
  const char *name;
  std::vector<row_spec> shapes;
  std::vector<float> groups;
};

inline std::vector<shading_case> shading_cases() {
  std::vector<shading_case> cases;
  auto add = [&](const char *name, std::vector<row_spec> s, std::vector<float> groups = k_identity) {
    cases.push_back({name, std::move(s), std::move(groups)});
  };
  row_spec rect{D2_SHAPE_RECT, {3.3f, 4.6f, 20.5f, 12.2f}, {0.2f, 0.4f, 0.8f, 0.9f}};
  add("rectangle", {rect});
  row_spec stroked = rect;
  stroked.stroke[0] = 0.1f, stroked.stroke[1] = 0.7f, stroked.stroke[3] = 0.8f;
  stroked.line_width = 3;
  add("rectangle with stroke", {stroked});
  add("rounded rectangle", {{D2_SHAPE_ROUNDED_RECT, {4, 5, 30, 20, 0, 0, 0, 0, 7}, {0.1f, 0.6f, 0.3f, 1}}});
  add("stadium", {{D2_SHAPE_ROUNDED_RECT, {4, 5, 30, 10, 0, 0, 0, 0, 50}, {0.1f, 0.6f, 0.3f, 1}}});
  row_spec circle{D2_SHAPE_CIRCLE, {20, 16, 11.3f}, {0.9f, 0.5f, 0.1f, 0.7f}, {0, 0, 0, 1}, 2};
  add("circle with stroke", {circle});
  add("line", {{D2_SHAPE_LINE, {3, 4, 36, 27}, {}, {0.1f, 0.1f, 0.9f, 1}, 3}});
  add("hairline", {{D2_SHAPE_LINE, {3, 30, 40, 6}, {}, {0.1f, 0.1f, 0.9f, 1}, 0}});
  add("cubic", {{D2_SHAPE_CUBIC, {2, 30, 10, 0, 30, 40, 44, 8}, {}, {0.8f, 0.2f, 0.6f, 1}, 2.5f}});
  add("triangle", {{D2_SHAPE_TRIANGLE, {4, 4, 40, 10, 14, 34}, {0.3f, 0.3f, 0.3f, 1}}});
  add("triangle other winding", {{D2_SHAPE_TRIANGLE, {4, 4, 14, 34, 40, 10}, {0.3f, 0.7f, 0.3f, 1}, {1, 0, 0, 1}, 1.5f}});
  add("ring wedge", {{D2_SHAPE_ARC, {22, 20, 16, 8, 0.5f, 2.2f}, {0.1f, 0.5f, 0.9f, 1}}});
  add("pie", {{D2_SHAPE_ARC, {22, 20, 16, 0, -1.0f, 4.0f}, {0.6f, 0.5f, 0.1f, 1}, {0, 0, 0, 1}, 1}});
  add("full ring", {{D2_SHAPE_ARC, {22, 20, 16, 10, 1.0f, 7.0f}, {0.6f, 0.1f, 0.5f, 1}}});
  add("glyphs", {{D2_SHAPE_GLYPH, {2, 3, 16, 16, 0, 0, 0, 0, 65}, {0, 0, 0, 1}},
                 {D2_SHAPE_GLYPH, {20, 3, 8, 8, 0, 0, 0, 0, 103}, {0.5f, 0, 0, 0.8f}}});
  add("box shadow", {{D2_SHAPE_SHADOW, {8, 8, 24, 16, 6, 2, 0, 0, 4}, {0, 0, 0, 0.8f}}});
  add("box shadow, spread below half", {{D2_SHAPE_SHADOW, {8, 8, 24, 16, 1, -30, 0, 0, 4}, {0, 0, 0, 1}}});
  row_spec linear{D2_SHAPE_RECT, {2, 2, 40, 30}, {1, 0, 0, 1}};
  linear.mode = D2_GRADIENT_LINEAR;
  linear.grad[0] = 2, linear.grad[1] = 2, linear.grad[2] = 42, linear.grad[3] = 12;
  linear.grad_end[2] = 1, linear.grad_end[3] = 0.5f;
  add("linear gradient", {linear});
  row_spec radial{D2_SHAPE_CIRCLE, {22, 18, 15}, {1, 1, 0, 1}, {0, 0, 0, 1}, 1};
  radial.mode = D2_GRADIENT_RADIAL;
  radial.grad[0] = 18, radial.grad[1] = 14, radial.grad[2] = 12;
  radial.grad_end[0] = 0, radial.grad_end[1] = 0.3f, radial.grad_end[3] = 0.2f;
  add("radial gradient", {radial});
  row_spec clipped = {D2_SHAPE_CIRCLE, {20, 16, 14}, {0.2f, 0.2f, 0.9f, 1}};
  clipped.clip[0] = 10, clipped.clip[1] = 8, clipped.clip[2] = 15.5f, clipped.clip[3] = 12;
  add("shape clip", {clipped});
  // Slot 1: moved, scaled 1.5, half opaque, clipped in surface space.
  std::vector<float> groups = group_table({group_row(6, 3, 1.5f, 1.5f, 0.5f, {8, 6, 20, 30})});
  row_spec in_group = {D2_SHAPE_ROUNDED_RECT, {2, 2, 16, 12, 0, 0, 0, 0, 3}, {0.9f, 0.2f, 0.2f, 1}, {0, 0, 1, 1}, 2};
  in_group.slot = 1;
  row_spec line_in_group = {D2_SHAPE_LINE, {0, 20, 24, 14}, {}, {0, 0.5f, 0, 1}, 0};
  line_in_group.slot = 1;
  add("group transform, opacity and clip", {in_group, line_in_group, rect}, groups);
  row_spec shadow_in_group{D2_SHAPE_SHADOW, {4, 4, 10, 6, 3, 1, 0, 0, 2}, {0, 0, 0, 1}};
  shadow_in_group.slot = 1;
  row_spec glyph_in_group{D2_SHAPE_GLYPH, {0.1f, 14.1f, 8, 8, 0, 0, 0, 0, 48}, {0, 0, 0.6f, 1}};
  glyph_in_group.slot = 1;
  add("shadow and glyph in a group", {shadow_in_group, glyph_in_group}, groups);
  const std::array<float, 4> teal = {0.1f, 0.6f, 0.6f, 0.9f}, ink = {0.1f, 0.1f, 0.2f, 1};
  add("marks of every shape",
      {mark(8.2f, 8.3f, 11, D2_MARKER_CIRCLE, teal, ink, 2), mark(24.4f, 8.1f, 9.3f, D2_MARKER_SQUARE, teal, ink, 1.5f),
       mark(39.7f, 8.6f, 12, D2_MARKER_DIAMOND, teal), mark(8.4f, 27.2f, 12, D2_MARKER_TRIANGLE, teal, ink, 1),
       mark(24.1f, 27.4f, 10, D2_MARKER_CROSS, teal, {}, 2.5f), mark(39.6f, 27.3f, 11, D2_MARKER_PLUS, ink),
       mark(44, 36, 6, 9, ink)});
  // Slot 1 scales by 2.5: pixel-sized marks keep their size, scaling ones
  // grow with the group, and overlapping marks blend like shapes.
  std::vector<float> zoom = group_table({group_row(3, 2, 2.5f, 2.5f, 0.8f)});
  std::vector<row_spec> zoomed = {
      mark(2, 3, 8, D2_MARKER_CIRCLE, teal, ink, 1.5f), mark(5.2f, 4.1f, 8, D2_MARKER_DIAMOND, {0.9f, 0.3f, 0.1f, 0.6f}),
      mark(12, 10, 4, D2_MARKER_SQUARE, teal, ink, 0.5f, D2_BUILT_SCALING),
      mark(3.3f, 12.2f, 3, D2_MARKER_PLUS, ink, {}, 0.4f, D2_BUILT_SCALING)};
  for (row_spec &r : zoomed)
    r.slot = 1;
  add("marks in a scaled group", zoomed, zoom);
  add("polyline joins blend once", polyline({4.2f, 30.3f, 16.1f, 8.4f, 28.3f, 30.2f, 44.1f, 12.6f, 40.2f, 34.1f},
                                            5, {0.8f, 0.1f, 0.3f, 0.5f}));
  std::vector<row_spec> hairline = polyline({3.4f, 20.3f, 45.2f, 22.7f}, 0, {0, 0, 0, 1});
  std::vector<row_spec> dot = polyline({24.3f, 8.6f}, 9, {0.2f, 0.5f, 0.9f, 1});
  hairline.insert(hairline.end(), dot.begin(), dot.end());
  add("hairline polyline and a one-point dot", hairline);
  add("area down to a baseline it crosses",
      polyline({3.3f, 30.2f, 15.3f, 6.4f, 27.3f, 24.1f, 44.3f, 36.2f}, 2, {0, 0, 0, 1}, {0.2f, 0.7f, 0.3f, 0.6f}, 28));
  add("scaling polyline and area in a scaled group",
      polyline({0.35f, 8.2f, 6.35f, 1.4f, 12.35f, 9.1f, 16.15f, 5.2f}, 1.2f, {0.1f, 0.1f, 0.6f, 0.7f}, {0.9f, 0.7f, 0.1f, 1}, 12,
               D2_BUILT_SCALING, 1),
      zoom);
  add("overlapping kinds", {rect, circle, {D2_SHAPE_TRIANGLE, {4, 4, 40, 10, 14, 34}, {0.3f, 0.3f, 0.3f, 0.5f}}});
  // Slot 1 stretched across and squeezed down: circles become ellipses,
  // edges stay about a pixel soft whichever way they face.
  std::vector<float> apart = group_table({group_row(2, 1, 1.8f, 0.6f, 1)});
  row_spec ellipse{D2_SHAPE_CIRCLE, {10, 20, 8}, {0.9f, 0.5f, 0.1f, 0.8f}, {0, 0, 0.4f, 1}, 2};
  row_spec rounded{D2_SHAPE_ROUNDED_RECT, {2, 40, 20, 20, 0, 0, 0, 0, 6}, {0.1f, 0.6f, 0.3f, 1}, {0.5f, 0, 0, 1}, 1.5f};
  row_spec square{D2_SHAPE_RECT, {14, 5, 9, 9}, {0.2f, 0.2f, 0.7f, 0.9f}, {0, 0.8f, 0.2f, 1}, 2};
  add("group scaled apart: ellipse, rounded and plain rectangles",
      {in_slot(ellipse, 1), in_slot(rounded, 1), in_slot(square, 1)}, apart);
  row_spec slanted{D2_SHAPE_LINE, {1, 2, 22, 58}, {}, {0.1f, 0.1f, 0.9f, 1}, 2};
  row_spec flat{D2_SHAPE_LINE, {1, 30.3f, 24, 30.3f}, {}, {0.7f, 0.1f, 0.1f, 1}, 0};
  row_spec curve{D2_SHAPE_CUBIC, {2, 60, 5, 5, 16, 70, 24, 10}, {}, {0.8f, 0.2f, 0.6f, 1}, 1.5f};
  add("group scaled apart: lines and a curve", {in_slot(slanted, 1), in_slot(flat, 1), in_slot(curve, 1)},
      apart);
  row_spec wedge{D2_SHAPE_ARC, {12, 30, 10, 4, 0.3f, 3.5f}, {0.1f, 0.5f, 0.9f, 1}, {0, 0, 0, 1}, 1};
  row_spec tri{D2_SHAPE_TRIANGLE, {1, 2, 22, 14, 6, 60}, {0.3f, 0.3f, 0.3f, 0.6f}};
  row_spec clipped_apart = ellipse;
  clipped_apart.clip[0] = 6, clipped_apart.clip[1] = 14, clipped_apart.clip[2] = 9.5f, clipped_apart.clip[3] = 30;
  add("group scaled apart: wedge, triangle and a clipped ellipse",
      {in_slot(wedge, 1), in_slot(tri, 1), in_slot(clipped_apart, 1)}, apart);
  row_spec blur{D2_SHAPE_SHADOW, {4, 10, 12, 30, 3, 1, 0, 0, 3}, {0, 0, 0, 0.9f}};
  row_spec letter{D2_SHAPE_GLYPH, {14, 30, 8, 24, 0, 0, 0, 0, 65}, {0.6f, 0, 0.2f, 1}};
  add("group scaled apart: shadow and glyph", {in_slot(blur, 1), in_slot(letter, 1)}, apart);
  // Marks keep their pixel size and shape under a group scaled apart; a
  // scaling line takes the mean of the two scales.
  std::vector<row_spec> stretched = {
      mark(4, 20, 7, D2_MARKER_CIRCLE, teal, ink, 1),
      mark(12, 50, 6, D2_MARKER_TRIANGLE, {0.9f, 0.3f, 0.1f, 0.8f})};
  std::vector<row_spec> line = polyline({1.2f, 10.3f, 8.4f, 40.2f, 20.1f, 30.6f}, 1.5f, {0.1f, 0.1f, 0.6f, 1},
                                        {}, 0, D2_BUILT_SCALING, 1);
  stretched.insert(stretched.end(), line.begin(), line.end());
  for (row_spec &r : stretched)
    r.slot = 1;
  add("marks and a scaling polyline in a group scaled apart", stretched, apart);
  // Strokes kept in logical pixels: slot 1 scaled 3, slot 2 scaled apart;
  // slot 3 like slot 1 without keeping them.
  std::vector<float> kept = group_table({group_row(1, 1, 3, 3, 1, {0, 0, 0, 0}, true),
                                         group_row(2, 20, 2.5f, 0.8f, 1, {0, 0, 0, 0}, true),
                                         group_row(24, 1, 3, 3, 1)});
  row_spec box{D2_SHAPE_RECT, {1, 1, 5, 4}, {0.9f, 0.9f, 0.2f, 1}, {0.1f, 0.2f, 0.8f, 1}, 2};
  row_spec thin{D2_SHAPE_LINE, {0.5f, 6, 6, 7.5f}, {}, {0.8f, 0.1f, 0.1f, 1}, 1.5f};
  row_spec ring{D2_SHAPE_CIRCLE, {8, 10, 6}, {}, {0, 0.5f, 0.2f, 1}, 1};
  row_spec bend{D2_SHAPE_CUBIC, {1, 1, 4, 20, 10, -10, 14, 12}, {}, {0.5f, 0.2f, 0.8f, 1}, 2};
  add("strokes kept in pixels",
      {in_slot(box, 1), in_slot(thin, 1), in_slot(ring, 2), in_slot(bend, 2), in_slot(box, 3)}, kept);
  return cases;
}

// One grab frame drawing every row in one instanced draw; empty when the
// frame is refused.
inline pixels draw_shapes(vesk_gpu_2d *g, const std::vector<float> &r,
                          const std::vector<float> &groups, int w, int h, float scale,
                          const vesk_clear_color &clear) {
  int32_t count = static_cast<int32_t>(r.size() / k_gpu_2d_row_floats);
  vesk_gpu_2d_upload_shapes(g, r.data(), count);
  vesk_gpu_2d_upload_groups(g, groups.data(),
                            static_cast<int32_t>(groups.size() / k_gpu_2d_group_floats));
  pixels out(static_cast<size_t>(w) * h * 4, 0xAB);
  if (!vesk_gpu_2d_begin_frame(g, w, h, &clear, true))
    return {};
  vesk_gpu_2d_draw_shapes(g, w, h, scale, 0, count);
  if (!vesk_gpu_2d_end_frame(g, out.data(), w, h))
    return {};
  return out;
}

inline std::array<double, 4> model_clear(const vesk_clear_color &c) { return {c.r, c.g, c.b, c.a}; }

inline std::string at_scale(const char *name, float scale, const std::string &what) {
  return std::string(name) + " at scale " + std::to_string(static_cast<int>(scale)) + ": " + what;
}

// Every shape case drawn by g on 48 x 40 logical pixels at each scale:
// one line per case that disagrees with the model.
inline std::vector<std::string> shape_failures(vesk_gpu_2d *g, std::initializer_list<float> scales,
                                               const vesk_clear_color &clear) {
  std::vector<std::string> failed;
  for (const shading_case &c : shading_cases())
    for (float scale : scales) {
      int w = static_cast<int>(48 * scale), h = static_cast<int>(40 * scale);
      std::vector<float> r = rows(c.shapes);
      std::string m = mismatch(draw_shapes(g, r, c.groups, w, h, scale, clear),
                               ref2d::render(r, c.groups, w, h, scale, model_clear(clear)), w,
                               k_tolerance);
      if (!m.empty())
        failed.push_back(at_scale(c.name, scale, m));
    }
  return failed;
}

// Images and labels on 24 x 20 logical pixels.  Rectangle edges fall
// between pixel centres at both scales, so no case rests on how a
// rasteriser breaks ties.
constexpr int k_media_w = 24, k_media_h = 20;

struct image_case {
  const char *name;
  ref2d::texture tex;
  float rect[4];
  float radius, opacity;
  float clip[4];
};

inline std::vector<image_case> image_cases() {
  const ref2d::texture quad = {2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 250, 250, 40, 255}};
  const ref2d::texture strip = {3, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 90, 200, 128,
                                       30, 30, 30, 255, 200, 120, 0, 200, 255, 255, 255, 255}};
  return {
      {"image stretched", quad, {3, 2, 16, 12}, 0, 1, {0, 0, 0, 0}},
      {"image with opacity and clip", strip, {2, 3, 20, 14}, 0, 0.6f, {5.4f, 3.4f, 9.2f, 20}},
      {"image with rounded corners", quad, {4, 2, 18, 16}, 5, 0.8f, {0, 0, 0, 0}},
      {"image as a circle with transparent texels", strip, {3, 3, 14, 14}, 100, 1, {0, 0, 0, 0}},
  };
}

// The atlas's top-left 8 x 4 texels: a coverage mask on the left half, a
// colour bitmap on the right.
inline ref2d::texture label_atlas() {
  ref2d::texture t = {8, 4, std::vector<uint8_t>(8 * 4 * 4)};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) {
      uint8_t *p = &t.texels[(static_cast<size_t>(y) * 8 + x) * 4];
      if (x < 4) {
        p[0] = p[1] = p[2] = 255;
        p[3] = static_cast<uint8_t>((x * 4 + y) * 17);
      } else {
        p[0] = static_cast<uint8_t>(60 * (x - 4));
        p[1] = static_cast<uint8_t>(80 * y);
        p[2] = static_cast<uint8_t>(255 - 50 * (x - 4));
        p[3] = x == 6 && y == 2 ? 128 : 255;
      }
    }
  return t;
}

struct label_case {
  const char *name;
  std::vector<float> records;
};

inline std::vector<label_case> label_cases() {
  // Atlas rectangles run between the outer texel centres of a half, so
  // filtering never reads past the uploaded texels.
  const float a = 1.0f / k_gpu_2d_atlas_size;
  const float mask[4] = {0.5f * a, 0.5f * a, 3 * a, 3 * a};
  const float bitmap[4] = {4.5f * a, 0.5f * a, -3 * a, 3 * a};
  auto label = [](std::array<float, 4> r, const float *cell, std::array<float, 4> colour,
                  std::array<float, 4> clip) {
    return std::vector<float>{r[0], r[1], r[2], r[3], cell[0], cell[1], cell[2], cell[3],
                              colour[0], colour[1], colour[2], colour[3],
                              clip[0], clip[1], clip[2], clip[3]};
  };
  std::vector<float> two = label({2, 2, 9, 7}, mask, {0.9f, 0.3f, 0.1f, 1}, {0, 0, 0, 0});
  std::vector<float> second = label({10, 8, 12, 9}, bitmap, {0, 0, 0, 0.7f}, {0, 0, 0, 0});
  two.insert(two.end(), second.begin(), second.end());
  // Texel on pixel at scale 1 (a filtering-free draw may take these),
  // stretched at scale 2.
  const float whole_mask[4] = {0, 0, 4 * a, 3 * a};
  const float whole_bitmap[4] = {4 * a, 0, -3 * a, 3 * a};
  std::vector<float> whole = label({2, 3, 4, 3}, whole_mask, {0.8f, 0.2f, 0.5f, 0.9f}, {0, 0, 0, 0});
  std::vector<float> third = label({5, 4, 3, 3}, whole_bitmap, {0, 0, 0, 0.7f}, {0, 0, 0, 0});
  whole.insert(whole.end(), third.begin(), third.end());
  return {
      {"mask label", label({2, 3, 12, 9}, mask, {0.2f, 0.4f, 0.9f, 0.9f}, {0, 0, 0, 0})},
      {"mask label with clip",
       label({3, 2, 16, 14}, mask, {0.1f, 0.6f, 0.2f, 1}, {5.4f, 4.4f, 8.2f, 6.2f})},
      {"colour bitmap label with clip",
       label({4, 2, 14, 10}, bitmap, {1, 1, 1, 1}, {6.4f, 3.4f, 8.2f, 30})},
      {"mask and colour bitmap labels", two},
      {"labels texel on pixel", whole},
  };
}

// Every image case drawn by g at each scale: one line per disagreement.
inline std::vector<std::string> image_failures(vesk_gpu_2d *g, std::initializer_list<float> scales,
                                               const vesk_clear_color &clear) {
  std::vector<std::string> failed;
  for (const image_case &c : image_cases())
    for (float scale : scales) {
      int w = static_cast<int>(k_media_w * scale), h = static_cast<int>(k_media_h * scale);
      int32_t handle = vesk_gpu_2d_img_create(g, c.tex.width, c.tex.height, c.tex.texels.data());
      pixels got(static_cast<size_t>(w) * h * 4);
      bool drawn = handle != 0 && vesk_gpu_2d_begin_frame(g, w, h, &clear, true);
      if (drawn) {
        vesk_gpu_2d_draw_image(g, handle, w, h, scale, c.rect, c.radius, c.opacity, c.clip);
        drawn = vesk_gpu_2d_end_frame(g, got.data(), w, h);
      }
      vesk_gpu_2d_img_destroy(g, handle);
      ref2d::canvas want = ref2d::cleared(w, h, scale, model_clear(clear));
      ref2d::draw_image(want, c.tex, c.rect, c.radius, c.opacity, c.clip);
      std::string m = mismatch(drawn ? got : pixels{}, ref2d::bytes(want), w, k_tolerance);
      if (!m.empty())
        failed.push_back(at_scale(c.name, scale, m));
    }
  return failed;
}

// Every label case drawn by g at each scale from label_atlas(): one line
// per disagreement.
inline std::vector<std::string> label_failures(vesk_gpu_2d *g, std::initializer_list<float> scales,
                                               const vesk_clear_color &clear) {
  const ref2d::texture atlas = label_atlas();
  vesk_gpu_2d_atlas_upload(g, 0, 0, atlas.width, atlas.height, atlas.texels.data());
  std::vector<std::string> failed;
  for (const label_case &c : label_cases())
    for (float scale : scales) {
      int w = static_cast<int>(k_media_w * scale), h = static_cast<int>(k_media_h * scale);
      pixels got(static_cast<size_t>(w) * h * 4);
      int32_t count = static_cast<int32_t>(c.records.size() / 16);
      bool drawn = vesk_gpu_2d_begin_frame(g, w, h, &clear, true);
      if (drawn) {
        vesk_gpu_2d_draw_labels(g, w, h, scale, c.records.data(), count);
        drawn = vesk_gpu_2d_end_frame(g, got.data(), w, h);
      }
      ref2d::canvas want = ref2d::cleared(w, h, scale, model_clear(clear));
      ref2d::draw_labels(want, atlas, k_gpu_2d_atlas_size, c.records);
      std::string m = mismatch(drawn ? got : pixels{}, ref2d::bytes(want), w, k_tolerance);
      if (!m.empty())
        failed.push_back(at_scale(c.name, scale, m));
    }
  return failed;
}

} // namespace cases2d
