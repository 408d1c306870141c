// SPDX-License-Identifier: GPL-3.0-or-later
// HLSL texts of the Direct3D 11 programs: the pixel blit (px_vs, px_fs),
// shapes (d2_vs, d2_fs), images (img_vs, img_fs) and labels (lbl_vs,
// lbl_fs).  vesk_d3d11_win32_shared.cpp compiles them once per process
// (vs_5_0, ps_5_0); the pipelines bind their resources.  The shape, image
// and label programs compute what the GLSL ones of the OpenGL backend do,
// formula for formula; rows are read from Buffer<float4> texture buffers.
// Text only: nothing here calls Direct3D.

#include "gpu/vesk_hlsl_win32.h"
#include "gpu/vesk_shape_shader.h"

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
// slot in D2_SLOT_GROUP naming three float4 of u_groups (transform x, y,
// scale, opacity; clip x, y, width, height; y scale, keep strokes, 0, 0).
// Rows of groups scaled apart measure their distances in the branch of
// d2_shape_scale that the GL backend keeps to a program of its own; a GPU
// skips it for a whole instance.  Geometry is in logical
// pixels; the vertex stage puts a screen-aligned quad around the shape, the
// pixel stage shades it as a signed distance with 0.75 device pixel of
// anti-aliasing.  The per-kind functions are vesk_shape_shader.h's, shared
// with the OpenGL backend; this is their HLSL wrapper.
constexpr char k_d2_wrapper[] = R"(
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
  nointerpolation float4 e : GROUPMORE;
  float2 lp : LP;
  float2 wp : WP;
};
D2V d2_vs(uint vid : SV_VertexID, uint iid : SV_InstanceID) {
  D2V o;
  int idx = u_base_idx + (int)iid;
  int b = idx * 9;
  float4 c0 = u_cmds.Load(b), c1 = u_cmds.Load(b + 1);
  float4 c2 = u_cmds.Load(b + 2), c8 = u_cmds.Load(b + D2_ROW_GROUP);
  int s = max(nearest(D2_AT_GROUP), 0);
  float4 G = u_groups.Load(3 * s), K = u_groups.Load(3 * s + 1), E = u_groups.Load(3 * s + 2);
  o.idx = idx; o.c0 = c0; o.c1 = c1; o.c2 = c2; o.e = E;
  o.fill = u_cmds.Load(b + D2_ROW_FILL); o.stroke = u_cmds.Load(b + D2_ROW_STROKE);
  o.clip = u_cmds.Load(b + D2_ROW_CLIP); o.g = G; o.k = K;
  o.lp = float2(0.0, 0.0); o.wp = float2(0.0, 0.0);
  o.pos = float4(2.0, 2.0, 0.0, 1.0);
  if (G.w <= 0.001) return o;
  float2 S = d2_group_scale(G, E);
  float gsc = max(min(S.x, S.y), 0.001);
  float lw = E.y > 0.5 ? D2_AT_LINE_WIDTH / gsc : D2_AT_LINE_WIDTH;
  float pad = max(lw * 0.5, 0.0) + 3.0 / gsc;
  float2 L = u_res / max(u_scale, 0.001);
  float2 bmin, bmax;
  shape_bounds(nearest(D2_AT_KIND), c0, c1, c2, gsc, pad, L, bmin, bmax);
  built_bounds(nearest(D2_AT_KIND), c0, c1, c2, G, E, bmin, bmax);
  float2 wmin = bmin * S + G.xy, wmax = bmax * S + G.xy;
  if (wmax.x < 0.0 || wmax.y < 0.0 || wmin.x > L.x || wmin.y > L.y) return o;
  if (K.z > 0.0 && K.w > 0.0 && (wmax.x < K.x || wmax.y < K.y ||
      wmin.x > K.x + K.z || wmin.y > K.y + K.w)) return o;
  float2 corner = float2((float)(vid & 1), (float)((vid >> 1) & 1));
  o.lp = bmin + corner * (bmax - bmin);
  o.wp = o.lp * S + G.xy;
  float2 ndc = 2.0 * o.wp * u_scale / max(u_res, float2(1.0, 1.0)) - 1.0;
  o.pos = float4(ndc.x, -ndc.y, 0.0, 1.0);
  return o;
}
float4 d2_fs(D2V v) : SV_Target {
  float2 p = v.lp;
  float4 none = float4(0.0, 0.0, 0.0, 0.0);
  if (outside(v.wp, v.k) || outside(p, v.clip)) return none;
  float4 c0 = v.c0, c1 = v.c1, c2 = v.c2;
  float2 S = d2_group_scale(v.g, v.e);
  float gsc = max(min(S.x, S.y), 0.001);
  float gop = v.g.w;
  int kind = nearest(D2_AT_KIND);
  float4 fill = v.fill, stroke = v.stroke;
  if (kind == D2_SHAPE_SHADOW) {
    float a = shadow_alpha(fill.a * gop, c0, c1, c2, p, gsc);
    return a > 0.002 ? float4(fill.rgb, a) : none;
  }
  int mode = nearest(D2_AT_GRADIENT);
  if (mode == D2_GRADIENT_LINEAR || mode == D2_GRADIENT_RADIAL)
    fill = gradient_fill(mode, p, fill, u_cmds.Load(v.idx * 9 + D2_ROW_GRADIENT_GEOMETRY),
                         u_cmds.Load(v.idx * 9 + D2_ROW_GRADIENT_END));
  fill.a *= gop;
  stroke.a *= gop;
  if (built_kind(kind)) {
    float4 built = built_color(kind, c0, c1, c2, fill, stroke, v.wp, v.g, v.e, u_scale);
    return built.a > 0.001 ? built : none;
  }
  if (kind == D2_SHAPE_GLYPH) {
    float2 xy = float2(D2_AT_X, D2_AT_Y), wh = float2(D2_AT_WIDTH, D2_AT_HEIGHT);
    float2 uv = (p - xy) / max(wh, float2(1e-4, 1e-4));
    if (uv.x < 0.0 || uv.y < 0.0 || uv.x >= 1.0 || uv.y >= 1.0) return none;
    int c = clamp(nearest(D2_AT_DETAIL) - 32, 0, 94);
    int col = clamp((int)floor(uv.x * 8.0), 0, 7);
    int row = clamp((int)floor(uv.y * 8.0), 0, 7);
    float fa = u_font.Load(int3(8 * c + col, row, 0));
    return fa > 0.1 ? float4(fill.rgb, fill.a * fa) : none;
  }
  float k = d2_shape_scale(kind, c0, c1, c2, p, S);
  if (v.e.y > 0.5) D2_AT_LINE_WIDTH /= k;
  float aa = (0.75 / max(u_scale, 1.0)) / k;
  float d = shape_dist(kind, c0, c1, c2, p, k);
  float4 color = shape_color(kind, d, fill, stroke, D2_AT_LINE_WIDTH, aa);
  return color.a > 0.001 ? color : none;
}
)";

constexpr std::array<std::string_view, 3> k_d2_parts = {k_shape_prelude_text,
                                                        k_shape_shader_common, k_d2_wrapper};
constexpr auto k_d2_text = shader_join<shader_length(k_d2_parts)>(k_d2_parts);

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
const d3d_program_text k_hlsl_d2 = {k_d2_text.data(), k_d2_text.size() - 1, "d2_vs", "d2_fs"};
const d3d_program_text k_hlsl_img = {k_img_text, sizeof(k_img_text) - 1, "img_vs", "img_fs"};
const d3d_program_text k_hlsl_lbl = {k_lbl_text, sizeof(k_lbl_text) - 1, "lbl_vs", "lbl_fs"};
