// SPDX-License-Identifier: GPL-3.0-or-later
// A CPU model of the 2D image and label draws for the GPU tests: quads in
// logical pixels sampled linearly with clamped edges, with opacity, clip
// and rounded corners for images, and mask or colour-bitmap atlas cells
// for labels, composed onto a ref2d::canvas.  Single-threaded test code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gl_2d_reference.h"

namespace ref2d {

// Straight RGBA8 texels, width x height, top row first.
struct texture {
  int width, height;
  std::vector<uint8_t> texels;
};

// Linear filtering at texel coordinates (x, y), texel centres at + 0.5,
// edges clamped.
inline rgba sample(const texture &t, double x, double y) {
  double fx = x - 0.5, fy = y - 0.5;
  double x0 = std::floor(fx), y0 = std::floor(fy);
  double ax = fx - x0, ay = fy - y0;
  auto texel = [&](double tx, double ty, int c) {
    int ix = std::clamp(static_cast<int>(tx), 0, t.width - 1);
    int iy = std::clamp(static_cast<int>(ty), 0, t.height - 1);
    return t.texels[(static_cast<size_t>(iy) * t.width + ix) * 4 + c] / 255.0;
  };
  rgba out;
  for (int c = 0; c < 4; c++) {
    double top = texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax;
    double bottom = texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax;
    out[c] = top * (1 - ay) + bottom * ay;
  }
  return out;
}

// Calls fn(x, y, lp, uv) for every device pixel whose centre lies in the
// logical rectangle r: lp the centre in logical pixels, uv its place in r
// from 0 to 1.
template <class F> void each_pixel_in(const canvas &f, const float *r, F fn) {
  for (int y = 0; y < f.height; y++)
    for (int x = 0; x < f.width; x++) {
      v2 lp = {(x + 0.5) / f.scale, (y + 0.5) / f.scale};
      v2 uv = {(lp.x - r[0]) / r[2], (lp.y - r[1]) / r[3]};
      if (uv.x >= 0 && uv.y >= 0 && uv.x < 1 && uv.y < 1)
        fn(x, y, lp, uv);
    }
}

// One image draw: the whole texture stretched over rect.
inline void draw_image(canvas &f, const texture &t, const float rect[4], double radius,
                       double opacity, const float clip[4]) {
  each_pixel_in(f, rect, [&](int x, int y, v2 lp, v2 uv) {
    if (outside(lp, clip))
      return;
    rgba s = sample(t, uv.x * t.width, uv.y * t.height);
    s[3] *= opacity;
    if (radius > 0) {
      v2 h = {rect[2] * 0.5, rect[3] * 0.5};
      double aa = 0.75 / std::max(f.scale, 1.0);
      double d = rbox(lp - (v2{rect[0], rect[1]} + h), h, std::min(radius, std::min(h.x, h.y)));
      s[3] *= 1 - smooth(-aa, aa, d);
    }
    if (s[3] > 0.004)
      over(f, x, y, s);
  });
}

// Label records of 16 floats: rectangle, atlas rectangle (normalised; width
// negated for a colour bitmap), colour, clip.  `atlas` holds the atlas's
// top-left texels; the records sample only inside them.
inline void draw_labels(canvas &f, const texture &atlas, int atlas_size,
                        const std::vector<float> &records) {
  for (size_t i = 0; i + 16 <= records.size(); i += 16) {
    const float *r = &records[i];
    bool bitmap = r[6] < 0;
    each_pixel_in(f, r, [&](int x, int y, v2 lp, v2 uv) {
      if (outside(lp, r + 12))
        return;
      rgba t = sample(atlas, (r[4] + uv.x * std::fabs(r[6])) * atlas_size,
                      (r[5] + uv.y * r[7]) * atlas_size);
      double a = t[3] * r[11];
      if (a > 0.004)
        over(f, x, y, bitmap ? rgba{t[0], t[1], t[2], a} : rgba{r[8], r[9], r[10], a});
    });
  }
}

} // namespace ref2d
