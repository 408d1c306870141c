// SPDX-License-Identifier: GPL-3.0-or-later
// HLSL texts of the Direct3D 11 programs: the pixel blit (px_vs, px_fs),
// shapes (d2_vs, d2_fs), images (img_vs, img_fs) and labels (lbl_vs,
// lbl_fs).  vesk_d3d11_win32_shared.cpp compiles them once per process
// (vs_5_0, ps_5_0); the pipelines bind their resources.  The shape, image
// and label programs compute what the GLSL ones of the OpenGL backend do,
// formula for formula; rows are read from Buffer<float4> texture buffers.
// Text only: nothing here calls Direct3D.

#include "gpu/vesk_hlsl_win32.h"

namespace {

// Strip vertex v is corner (v & 1, v >> 1 & 1); no vertex buffers.  As
// small as the image programs' HLSL.
const char k_px_text[] = R"(
Texture2D u_tex : register(t0);
SamplerState u_samp : register(s0);
struct PxV { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
PxV px_vs(uint vid : SV_VertexID) {
  PxV o;
  float x = (float)(vid & 1) * 2.0 - 1.0;
  float y = (float)((vid >> 1) & 1) * 2.0 - 1.0;
  o.pos = float4(x, y, 0.0, 1.0);
  o.uv = float2(0.5 * x + 0.5, 0.5 - 0.5 * y);
  return o;
}
float4 px_fs(PxV v) : SV_Target { return u_tex.Sample(u_samp, v.uv); }
)";

// Shapes.  One instance per shape row of 9 float4 in u_cmds, its group
// slot in c8.x naming two float4 of u_groups (transform x, y, scale,
// opacity and clip x, y, width, height).  Geometry is in logical pixels;
// the vertex stage puts a screen-aligned quad around the shape, the pixel
// stage shades it as a signed distance with 0.75 device pixel of
// anti-aliasing.
const char k_d2_text[] = R"(
cbuffer D2Uniforms : register(b0) { float2 u_res; float u_scale; int u_base_idx; };
Buffer<float4> u_cmds : register(t0);
Buffer<float4> u_groups : register(t1);
Texture2D<float> u_font : register(t2);
int nearest(float v) { return (int)(v + 0.5); }
struct D2V {
  float4 pos : SV_Position;
  nointerpolation int idx : IDX;
  nointerpolation float4 c0 : C0;
  nointerpolation float4 c1 : C1;
  nointerpolation float4 c2 : C2;
  nointerpolation float4 fill : FILL;
  nointerpolation float4 stroke : STROKE;
  nointerpolation float4 clip : CLIP;
  nointerpolation float4 g : GROUP;
  nointerpolation float4 k : GROUPCLIP;
  float2 lp : LP;
  float2 wp : WP;
};
D2V d2_vs(uint vid : SV_VertexID, uint iid : SV_InstanceID) {
  D2V o;
  int idx = u_base_idx + (int)iid;
  int b = idx * 9;
  float4 c0 = u_cmds.Load(b), c1 = u_cmds.Load(b + 1);
  float4 c2 = u_cmds.Load(b + 2), c8 = u_cmds.Load(b + 8);
  int s = max(nearest(c8.x), 0);
  float4 G = u_groups.Load(2 * s), K = u_groups.Load(2 * s + 1);
  o.idx = idx; o.c0 = c0; o.c1 = c1; o.c2 = c2;
  o.fill = u_cmds.Load(b + 3); o.stroke = u_cmds.Load(b + 4);
  o.clip = u_cmds.Load(b + 5); o.g = G; o.k = K;
  o.lp = float2(0.0, 0.0); o.wp = float2(0.0, 0.0);
  o.pos = float4(2.0, 2.0, 0.0, 1.0);
  if (G.w <= 0.001) return o;
  float gsc = max(G.z, 0.001);
  float pad = max(c2.z * 0.5, 0.0) + 3.0 / gsc;
  float2 L = u_res / max(u_scale, 0.001);
  int kind = nearest(c0.x);
  float2 p0 = c0.yz, p1 = float2(c0.w, c1.x), p2 = c1.yz, p3 = float2(c1.w, c2.x);
  float2 bmin, bmax;
  if (kind == 1 || kind == 2 || kind == 8) {
    bmin = p0 - pad; bmax = p0 + p1 + pad;
  } else if (kind == 9) {
    float m = max(c1.y, 0.5 / gsc) * 2.5 + max(c1.z, 0.0) + 3.0 / gsc;
    bmin = p0 - m; bmax = p0 + p1 + m;
  } else if (kind == 3 || kind == 7) {
    float r = c0.w + pad; bmin = p0 - r; bmax = p0 + r;
  } else if (kind == 4) {
    bmin = min(p0, p1) - pad; bmax = max(p0, p1) + pad;
  } else if (kind == 5) {
    bmin = min(min(p0, p1), min(p2, p3)) - pad;
    bmax = max(max(p0, p1), max(p2, p3)) + pad;
  } else if (kind == 6) {
    bmin = min(min(p0, p1), p2) - pad; bmax = max(max(p0, p1), p2) + pad;
  } else {
    bmin = float2(0.0, 0.0); bmax = L;
  }
  float2 wmin = bmin * G.z + G.xy, wmax = bmax * G.z + G.xy;
  if (wmax.x < 0.0 || wmax.y < 0.0 || wmin.x > L.x || wmin.y > L.y) return o;
  if (K.z > 0.0 && K.w > 0.0 && (wmax.x < K.x || wmax.y < K.y ||
      wmin.x > K.x + K.z || wmin.y > K.y + K.w)) return o;
  float2 corner = float2((float)(vid & 1), (float)((vid >> 1) & 1));
  o.lp = bmin + corner * (bmax - bmin);
  o.wp = o.lp * G.z + G.xy;
  float2 ndc = 2.0 * o.wp * u_scale / max(u_res, float2(1.0, 1.0)) - 1.0;
  o.pos = float4(ndc.x, -ndc.y, 0.0, 1.0);
  return o;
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
  for (int i = 1; i <= 16; i++) {
    float2 b = bezier(p0, p1, p2, p3, (float)i / 16.0);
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
float4 d2_fs(D2V v) : SV_Target {
  float2 p = v.lp;
  float4 none = float4(0.0, 0.0, 0.0, 0.0);
  if (outside(v.wp, v.k) || outside(p, v.clip)) return none;
  float gsc = max(v.g.z, 0.001);
  float gop = v.g.w;
  int kind = nearest(v.c0.x);
  float2 xy = v.c0.yz, wh = float2(v.c0.w, v.c1.x);
  float4 fill = v.fill, stroke = v.stroke;
  if (kind == 9) {
    float blur = max(v.c1.y, 0.5 / gsc);
    float spread = v.c1.z;
    float2 h = max(wh * 0.5 + spread, float2(0.5 / gsc, 0.5 / gsc));
    float2 centre = xy + wh * 0.5;
    float r = min(max(v.c2.y + spread, 0.0), min(h.x, h.y));
    float d = box_dist(p - centre, h, r);
    float sigma = max(blur * 0.55, 0.5 / gsc);
    float e = exp(-1.6 * clamp(d / sigma, -10.0, 10.0));
    float a = fill.a * gop * e / (1.0 + e);
    return a > 0.002 ? float4(fill.rgb, a) : none;
  }
  int mode = nearest(v.c2.w);
  if (mode == 1 || mode == 2) {
    float4 g = u_cmds.Load(v.idx * 9 + 6);
    float4 end = u_cmds.Load(v.idx * 9 + 7);
    float t;
    if (mode == 1) {
      float2 D = g.zw - g.xy;
      t = clamp(dot(p - g.xy, D) / max(dot(D, D), 1e-6), 0.0, 1.0);
    } else {
      t = clamp(length(p - g.xy) / max(g.z, 1e-6), 0.0, 1.0);
    }
    fill = fill + (end - fill) * t;
  }
  fill.a *= gop;
  stroke.a *= gop;
  if (kind == 8) {
    float2 uv = (p - xy) / max(wh, float2(1e-4, 1e-4));
    if (uv.x < 0.0 || uv.y < 0.0 || uv.x >= 1.0 || uv.y >= 1.0) return none;
    int c = clamp(nearest(v.c2.y) - 32, 0, 94);
    int col = clamp((int)floor(uv.x * 8.0), 0, 7);
    int row = clamp((int)floor(uv.y * 8.0), 0, 7);
    float fa = u_font.Load(int3(8 * c + col, row, 0));
    return fa > 0.1 ? float4(fill.rgb, fill.a * fa) : none;
  }
  float aa = (0.75 / max(u_scale, 1.0)) / gsc;
  float lw = v.c2.z;
  float d;
  float2 p1 = wh, p2 = v.c1.yz, p3 = float2(v.c1.w, v.c2.x);
  if (kind == 1 || kind == 2) {
    float2 h = wh * 0.5;
    float r = kind == 2 ? min(v.c2.y, min(h.x, h.y)) : 0.0;
    d = box_dist(p - (xy + h), h, r);
  } else if (kind == 3) {
    d = length(p - xy) - v.c0.w;
  } else if (kind == 4) {
    d = seg_dist(p, xy, p1) - max(lw * 0.5, 0.5 / gsc);
  } else if (kind == 5) {
    d = cubic_dist(p, xy, p1, p2, p3) - max(lw * 0.5, 0.5 / gsc);
  } else if (kind == 6) {
    d = tri_dist(p, xy, p1, p2);
  } else if (kind == 7) {
    d = wedge_dist(p - xy, v.c0.w, v.c1.x, v.c1.y, v.c1.z);
  } else {
    d = 1e6;
  }
  float4 color;
  if (kind == 4 || kind == 5) {
    color = float4(stroke.rgb, stroke.a * (1.0 - smoothstep(-aa, aa, d)));
  } else {
    float e0 = kind == 6 ? 0.0 : -aa;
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
  return color.a > 0.001 ? color : none;
}
)";

// Images.  One quad per draw over u_rect (logical pixels, the group
// transform already applied), sampled linearly, with optional rounded
// corners, an opacity and a clip.  Written with the smallest HLSL (no
// helper functions, ternaries, step, smoothstep or early returns: every
// test is a factor of the alpha), which every shader compiler in use takes.
const char k_img_text[] = R"(
cbuffer ImgUniforms : register(b0) {
  float4 u_rect; float4 u_clip; float2 u_res; float u_scale; float u_radius;
  float u_opacity; float3 u_pad;
};
Texture2D u_tex : register(t0);
SamplerState u_samp : register(s0);
struct ImgV { float4 pos : SV_Position; float2 uv : TEXCOORD0; float2 lp : TEXCOORD1; };
ImgV img_vs(uint vid : SV_VertexID) {
  ImgV o;
  float2 corner = float2((float)(vid & 1), (float)((vid >> 1) & 1));
  o.uv = corner;
  o.lp = u_rect.xy + corner * u_rect.zw;
  float2 ndc = 2.0 * o.lp * u_scale / max(u_res, float2(1.0, 1.0)) - 1.0;
  o.pos = float4(ndc.x, -ndc.y, 0.0, 1.0);
  return o;
}
float4 img_fs(ImgV v) : SV_Target {
  float2 below = v.lp - u_clip.xy, above = u_clip.xy + u_clip.zw - v.lp;
  float inside = min(min(below.x, below.y), min(above.x, above.y));
  float4 t = u_tex.Sample(u_samp, v.uv);
  float a = t.a * u_opacity;
  a *= max((float)(min(u_clip.z, u_clip.w) <= 0.0), (float)(inside >= 0.0));
  float2 h = u_rect.zw * 0.5;
  float r = min(u_radius, min(h.x, h.y));
  float2 k = abs(v.lp - (u_rect.xy + h)) - h + r;
  float d = min(max(k.x, k.y), 0.0) + length(max(k, float2(0.0, 0.0))) - r;
  float aa = 0.75 / max(u_scale, 1.0);
  float s = saturate((d + aa) / (2.0 * aa));
  a *= max((float)(u_radius <= 0.0), 1.0 - s * s * (3.0 - 2.0 * s));
  float keep = (float)(a > 0.004);
  return float4(t.rgb, a) * keep;
}
)";

// Labels.  One instance per record of 4 float4 in u_lcmds: rectangle,
// atlas rectangle (width negated for a colour bitmap), colour, clip.
const char k_lbl_text[] = R"(
cbuffer LblUniforms : register(b0) { float2 u_res; float u_scale; float u_pad; };
Buffer<float4> u_lcmds : register(t0);
Texture2D u_tex : register(t1);
SamplerState u_samp : register(s0);
struct LblV {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
  float2 lp : TEXCOORD1;
  nointerpolation float4 color : COLOR0;
  nointerpolation float4 clip : CLIP;
  nointerpolation float flag : FLAG;
};
LblV lbl_vs(uint vid : SV_VertexID, uint iid : SV_InstanceID) {
  LblV o;
  int b = (int)iid * 4;
  float4 r0 = u_lcmds.Load(b), r1 = u_lcmds.Load(b + 1);
  o.color = u_lcmds.Load(b + 2); o.clip = u_lcmds.Load(b + 3);
  o.flag = r1.z < 0.0 ? 1.0 : 0.0;
  float2 corner = float2((float)(vid & 1), (float)((vid >> 1) & 1));
  o.uv = r1.xy + corner * float2(abs(r1.z), r1.w);
  o.lp = r0.xy + corner * r0.zw;
  float2 ndc = 2.0 * o.lp * u_scale / max(u_res, float2(1.0, 1.0)) - 1.0;
  o.pos = float4(ndc.x, -ndc.y, 0.0, 1.0);
  return o;
}
float4 lbl_fs(LblV v) : SV_Target {
  float4 none = float4(0.0, 0.0, 0.0, 0.0);
  if (v.clip.z > 0.0 && v.clip.w > 0.0 &&
      (v.lp.x < v.clip.x || v.lp.y < v.clip.y ||
       v.lp.x > v.clip.x + v.clip.z || v.lp.y > v.clip.y + v.clip.w)) return none;
  float4 t = u_tex.Sample(u_samp, v.uv);
  float a = t.a * v.color.a;
  if (a <= 0.004) return none;
  return float4(v.flag > 0.5 ? t.rgb : v.color.rgb, a);
}
)";

} // namespace

const d3d_program_text k_hlsl_px = {k_px_text, sizeof(k_px_text) - 1, "px_vs", "px_fs"};
const d3d_program_text k_hlsl_d2 = {k_d2_text, sizeof(k_d2_text) - 1, "d2_vs", "d2_fs"};
const d3d_program_text k_hlsl_img = {k_img_text, sizeof(k_img_text) - 1, "img_vs", "img_fs"};
const d3d_program_text k_hlsl_lbl = {k_lbl_text, sizeof(k_lbl_text) - 1, "lbl_vs", "lbl_fs"};
