// SPDX-License-Identifier: GPL-3.0-or-later
// GLSL texts of the 2D programs: shapes (d2_vs, d2_fs), images (img_vs,
// img_fs) and labels (lbl_vs, lbl_fs).  vesk_gl_shared.cpp compiles them
// once per process; vesk_gl_2d.cpp binds their textures and sets their
// uniforms.  Text only: nothing here calls GL.
#include "gpu/vesk_gl.h"
#include "gpu/vesk_shape_shader.h"

// Shapes.  One instance per shape row of 9 float4 in u_cmds, its group slot
// in D2_SLOT_GROUP naming three float4 of u_groups (transform x, y, scale,
// opacity; clip x, y, width, height; y scale, keep strokes, 0, 0).
// Geometry is in logical pixels; the vertex stage puts a screen-aligned
// quad around the shape, the fragment stage shades it as a signed distance
// with 0.75 device pixel of anti-aliasing.  The per-kind functions are
// vesk_shape_shader.h's, shared with the Direct3D backend; this is their
// GLSL wrapper.  With VESK_D2_SIMPLE the fragment stage keeps only what
// plain boxes and circles (no gradient) reach: llvmpipe runs every branch
// of a shader under masks, so the full one costs about twice as much per
// pixel.  For the same reason only programs built with VESK_D2_APART
// measure distances under groups scaled apart (five more distances a
// pixel); the others take the two scales as equal.  Rows of marker sets
// and polylines, which measure on the screen whatever the scale, go to the
// program built with VESK_D2_BUILT, which shades nothing else.
// What every program over shape rows declares, and the vertex stage's
// reading of row idx: its first three float4 and its group's three.
constexpr char k_glsl_rows[] =
    "uniform samplerBuffer u_cmds;\n"
    "uniform vec2 u_res;\n"
    "uniform float u_scale;\n"
    "uniform int u_base_idx;\n"
    "int nearest(float v) { return int(v + 0.5); }\n"
    "#ifdef VESK_VERTEX\n"
    "uniform samplerBuffer u_groups;\n"
    "void row_fetch(int idx, out vec4 c0, out vec4 c1, out vec4 c2, out vec4 G, out vec4 K,\n"
    "               out vec4 E) {\n"
    "  int b = idx * 9;\n"
    "  c0 = texelFetch(u_cmds, b); c1 = texelFetch(u_cmds, b + 1); c2 = texelFetch(u_cmds, b + 2);\n"
    "  vec4 c8 = texelFetch(u_cmds, b + D2_ROW_GROUP);\n"
    "  int s = max(nearest(D2_AT_GROUP), 0);\n"
    "  G = texelFetch(u_groups, 3 * s); K = texelFetch(u_groups, 3 * s + 1);\n"
    "  E = texelFetch(u_groups, 3 * s + 2);\n"
    "}\n"
    "#endif\n";

constexpr char k_glsl_d2_wrapper[] =
    "#ifdef VESK_VERTEX\n"
    "flat out int v_idx;\n"
    "flat out vec4 v_c0, v_c1, v_c2, v_fill, v_stroke, v_clip, v_g, v_k, v_e;\n"
    "out vec2 v_lp, v_wp;\n"
    "void d2_vs() {\n"
    "  int idx = u_base_idx + gl_InstanceID, b = idx * 9;\n"
    "  vec4 c0, c1, c2, G, K, E;\n"
    "  row_fetch(idx, c0, c1, c2, G, K, E);\n"
    "  v_idx = idx; v_c0 = c0; v_c1 = c1; v_c2 = c2; v_e = E;\n"
    "  v_fill = texelFetch(u_cmds, b + D2_ROW_FILL);\n"
    "  v_stroke = texelFetch(u_cmds, b + D2_ROW_STROKE);\n"
    "  v_clip = texelFetch(u_cmds, b + D2_ROW_CLIP); v_g = G; v_k = K;\n"
    "  v_lp = vec2(0.0); v_wp = vec2(0.0);\n"
    "  gl_Position = vec4(2.0, 2.0, 0.0, 1.0);\n"
    "  if (G.w <= 0.001) return;\n"
    "  vec2 S = d2_group_scale(G, E);\n"
    "  float gsc = max(min(S.x, S.y), 0.001);\n"
    "  float lw = E.y > 0.5 ? D2_AT_LINE_WIDTH / gsc : D2_AT_LINE_WIDTH;\n"
    "  float pad = max(lw * 0.5, 0.0) + 3.0 / gsc;\n"
    "  vec2 L = u_res / max(u_scale, 0.001);\n"
    "  vec2 bmin, bmax;\n"
    "#ifndef VESK_D2_BUILT\n"
    "  shape_bounds(nearest(D2_AT_KIND), c0, c1, c2, gsc, pad, L, bmin, bmax);\n"
    "#endif\n"
    "  built_bounds(nearest(D2_AT_KIND), c0, c1, c2, G, E, bmin, bmax);\n"
    "  vec2 wmin = bmin * S + G.xy, wmax = bmax * S + G.xy;\n"
    "  if (wmax.x < 0.0 || wmax.y < 0.0 || wmin.x > L.x || wmin.y > L.y) return;\n"
    "  if (K.z > 0.0 && K.w > 0.0 && (wmax.x < K.x || wmax.y < K.y ||\n"
    "      wmin.x > K.x + K.z || wmin.y > K.y + K.w)) return;\n"
    "  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));\n"
    "  v_lp = bmin + corner * (bmax - bmin);\n"
    "  v_wp = v_lp * S + G.xy;\n"
    "  vec2 ndc = 2.0 * v_wp * u_scale / max(u_res, vec2(1.0)) - 1.0;\n"
    "  gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);\n"
    "}\n"
    "#else\n"
    "uniform sampler2D u_font;\n"
    "flat in int v_idx;\n"
    "flat in vec4 v_c0, v_c1, v_c2, v_fill, v_stroke, v_clip, v_g, v_k, v_e;\n"
    "in vec2 v_lp, v_wp;\n"
    "out vec4 o_color;\n"
    "void d2_fs() {\n"
    "  vec2 p = v_lp;\n"
    "  o_color = vec4(0.0);\n"
    "  if (outside(v_wp, v_k) || outside(p, v_clip)) return;\n"
    "  vec4 c0 = v_c0, c1 = v_c1, c2 = v_c2;\n"
    "  vec2 S = d2_group_scale(v_g, v_e);\n"
    "  float gsc = max(min(S.x, S.y), 0.001);\n"
    "  float gop = v_g.w;\n"
    "  int kind = nearest(D2_AT_KIND);\n"
    "  vec4 fill = v_fill, stroke = v_stroke;\n"
    "#ifdef VESK_D2_BUILT\n"
    "  fill.a *= gop;\n"
    "  stroke.a *= gop;\n"
    "  vec4 only = built_color(kind, c0, c1, c2, fill, stroke, v_wp, v_g, v_e, u_scale);\n"
    "  if (only.a > 0.001) o_color = only;\n"
    "  return;\n"
    "#endif\n"
    "#ifndef VESK_D2_SIMPLE\n"
    "  if (kind == D2_SHAPE_SHADOW) {\n"
    "    float a = shadow_alpha(fill.a * gop, c0, c1, c2, p, gsc);\n"
    "    if (a > 0.002) o_color = vec4(fill.rgb, a);\n"
    "    return;\n"
    "  }\n"
    "  int mode = nearest(D2_AT_GRADIENT);\n"
    "  if (mode == D2_GRADIENT_LINEAR || mode == D2_GRADIENT_RADIAL)\n"
    "    fill = gradient_fill(mode, p, fill,\n"
    "                         texelFetch(u_cmds, v_idx * 9 + D2_ROW_GRADIENT_GEOMETRY),\n"
    "                         texelFetch(u_cmds, v_idx * 9 + D2_ROW_GRADIENT_END));\n"
    "#endif\n"
    "  fill.a *= gop;\n"
    "  stroke.a *= gop;\n"
    "#ifndef VESK_D2_SIMPLE\n"
    "  if (built_kind(kind)) {\n"
    "    vec4 built = built_color(kind, c0, c1, c2, fill, stroke, v_wp, v_g, v_e, u_scale);\n"
    "    if (built.a > 0.001) o_color = built;\n"
    "    return;\n"
    "  }\n"
    "  if (kind == D2_SHAPE_GLYPH) {\n"
    "    vec2 xy = vec2(D2_AT_X, D2_AT_Y), wh = vec2(D2_AT_WIDTH, D2_AT_HEIGHT);\n"
    "    vec2 uv = (p - xy) / max(wh, vec2(1e-4));\n"
    "    if (uv.x < 0.0 || uv.y < 0.0 || uv.x >= 1.0 || uv.y >= 1.0) return;\n"
    "    int c = clamp(nearest(D2_AT_DETAIL) - 32, 0, 94);\n"
    "    int col = clamp(int(floor(uv.x * 8.0)), 0, 7);\n"
    "    int row = clamp(int(floor(uv.y * 8.0)), 0, 7);\n"
    "    float a = texelFetch(u_font, ivec2(8 * c + col, row), 0).r;\n"
    "    if (a > 0.1) o_color = vec4(fill.rgb, fill.a * a);\n"
    "    return;\n"
    "  }\n"
    "#endif\n"
    "#ifdef VESK_D2_APART\n"
    "  float k = d2_shape_scale(kind, c0, c1, c2, p, S);\n"
    "#else\n"
    "  float k = gsc;\n"
    "#endif\n"
    "  if (v_e.y > 0.5) D2_AT_LINE_WIDTH /= k;\n"
    "  float aa = (0.75 / max(u_scale, 1.0)) / k;\n"
    "  float d = shape_dist(kind, c0, c1, c2, p, k);\n"
    "  vec4 color = shape_color(kind, d, fill, stroke, D2_AT_LINE_WIDTH, aa);\n"
    "  if (color.a > 0.001) o_color = color;\n"
    "}\n"
    "#endif\n";

// The parts of a program over shape rows: the shared names and functions,
// the row buffers' uniforms and reading, then its own stages.
constexpr std::array<std::string_view, 5> shape_program_parts(std::string_view stages) {
  return {k_shape_prelude_text, "#define float2 vec2\n#define float4 vec4\n",
          k_shape_shader_common, k_glsl_rows, stages};
}

constexpr auto k_glsl_d2_parts = shape_program_parts(k_glsl_d2_wrapper);
constexpr auto k_glsl_d2_text =
    shader_join<shader_length(k_glsl_d2_parts)>(k_glsl_d2_parts);

// Circle marks on a software rasteriser, which pays per instance, per
// primitive and per varying.  Only what a circle reads is passed on, and
// without a clip the mark's square ends where the anti-aliasing does.
// With VESK_D2_POINTS each row is one point, its pixels placed from
// gl_FragCoord (u_view: the viewport's left edge and top row, in window
// coordinates); the caller gives it only unclipped marks whose centre is on
// the surface and whose square fits a point.  Otherwise each row is two
// triangles from a plain draw (vertex i of row u_base_idx + i / 6 is corner
// 0, 1, 2, 2, 1, 3, the order a strip gives them).  The colour is the
// built program's for these rows, taken from the same numbers.
constexpr char k_glsl_circles_wrapper[] =
    "uniform vec2 u_view;\n"
    "#ifdef VESK_VERTEX\n"
    "flat out vec4 v_mark, v_fill, v_stroke;\n"
    "flat out vec2 v_org;\n"
    "#ifndef VESK_D2_POINTS\n"
    "flat out vec4 v_clip, v_k;\n"
    "out vec2 v_lp, v_wp;\n"
    "#endif\n"
    "void circles_vs() {\n"
    "#ifdef VESK_D2_POINTS\n"
    "  int idx = u_base_idx + gl_VertexID;\n"
    "#else\n"
    "  const int corners[6] = int[6](0, 1, 2, 2, 1, 3);\n"
    "  int idx = u_base_idx + gl_VertexID / 6;\n"
    "  int id = corners[gl_VertexID - 6 * (gl_VertexID / 6)];\n"
    "  v_lp = vec2(0.0); v_wp = vec2(0.0);\n"
    "#endif\n"
    "  int b = idx * 9;\n"
    "  vec4 c0, c1, c2, G, K, E;\n"
    "  row_fetch(idx, c0, c1, c2, G, K, E);\n"
    "  vec4 fill = texelFetch(u_cmds, b + D2_ROW_FILL);\n"
    "  vec4 stroke = texelFetch(u_cmds, b + D2_ROW_STROKE);\n"
    "  vec4 clip = texelFetch(u_cmds, b + D2_ROW_CLIP);\n"
    "  vec2 S = d2_group_scale(G, E);\n"
    "  float k = built_unit(D2_AT_DETAIL, S);\n"
    "  vec2 p0 = shape_point(c0, c1, c2, 0);\n"
    "  v_mark = vec4(p0 * S, D2_AT_WIDTH * 0.5 * k, D2_AT_LINE_WIDTH * k);\n"
    "  fill.a *= G.w; stroke.a *= G.w;\n"
    "  v_fill = fill; v_stroke = stroke; v_org = G.xy;\n"
    "  gl_Position = vec4(2.0, 2.0, 0.0, 1.0);\n"
    "  if (G.w <= 0.001) return;\n"
    "  vec2 L = u_res / max(u_scale, 0.001);\n"
    "  vec2 sc = max(S, vec2(0.001));\n"
    "  float m = (max(D2_AT_WIDTH, 0.0) + max(D2_AT_LINE_WIDTH, 0.0)) * 0.5 *\n"
    "            built_unit(D2_AT_DETAIL, sc) + 0.75 / max(u_scale, 1.0) + 0.0625;\n"
    "  vec2 bmin = p0 - m / sc, bmax = p0 + m / sc;\n"
    "#ifndef VESK_D2_POINTS\n"
    "  v_clip = clip; v_k = K;\n"
    "  if ((K.z > 0.0 && K.w > 0.0) || (clip.z > 0.0 && clip.w > 0.0) || S != sc)\n"
    "    built_bounds(D2_BUILT_MARK, c0, c1, c2, G, E, bmin, bmax);\n"
    "#endif\n"
    "  vec2 wmin = bmin * S + G.xy, wmax = bmax * S + G.xy;\n"
    "  if (wmax.x < 0.0 || wmax.y < 0.0 || wmin.x > L.x || wmin.y > L.y) return;\n"
    "  if (K.z > 0.0 && K.w > 0.0 && (wmax.x < K.x || wmax.y < K.y ||\n"
    "      wmin.x > K.x + K.z || wmin.y > K.y + K.w)) return;\n"
    "#ifdef VESK_D2_POINTS\n"
    "  gl_PointSize = 2.0 * m * u_scale;\n"
    "  vec2 ndc = 2.0 * (p0 * S + G.xy) * u_scale / max(u_res, vec2(1.0)) - 1.0;\n"
    "#else\n"
    "  vec2 corner = vec2(float(id & 1), float((id >> 1) & 1));\n"
    "  v_lp = bmin + corner * (bmax - bmin);\n"
    "  v_wp = v_lp * S + G.xy;\n"
    "  vec2 ndc = 2.0 * v_wp * u_scale / max(u_res, vec2(1.0)) - 1.0;\n"
    "#endif\n"
    "  gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);\n"
    "}\n"
    "#else\n"
    "flat in vec4 v_mark, v_fill, v_stroke;\n"
    "flat in vec2 v_org;\n"
    "#ifndef VESK_D2_POINTS\n"
    "flat in vec4 v_clip, v_k;\n"
    "in vec2 v_lp, v_wp;\n"
    "#endif\n"
    "out vec4 o_color;\n"
    "void circles_fs() {\n"
    "  float s = max(u_scale, 0.001);\n"
    "#ifdef VESK_D2_POINTS\n"
    "  vec2 q = (vec2(gl_FragCoord.x - u_view.x, u_view.y - gl_FragCoord.y) + 0.5) / s - v_org;\n"
    "#else\n"
    "  if (outside(v_wp, v_k) || outside(v_lp, v_clip)) discard;\n"
    "  vec2 q = (floor(v_wp * s) + 0.5) / s - v_org;\n"
    "#endif\n"
    "  float aa = 0.75 / max(u_scale, 1.0);\n"
    "  vec4 color = shape_color(D2_SHAPE_RECT, length(q - v_mark.xy) - v_mark.z, v_fill,\n"
    "                           v_stroke, v_mark.w, aa);\n"
    "  if (!(color.a > 0.001)) discard;\n"
    "  o_color = color;\n"
    "}\n"
    "#endif\n";

constexpr auto k_glsl_circles_parts = shape_program_parts(k_glsl_circles_wrapper);
constexpr auto k_glsl_circles_text =
    shader_join<shader_length(k_glsl_circles_parts)>(k_glsl_circles_parts);

// Images.  One quad per draw over u_rect (logical pixels, the group
// transform already applied), sampled linearly, with optional rounded
// corners, an opacity and a clip.
const char k_glsl_img[] =
    "uniform vec4 u_rect;\n"
    "uniform vec4 u_clip;\n"
    "uniform vec2 u_res;\n"
    "uniform float u_scale;\n"
    "uniform float u_radius;\n"
    "uniform float u_opacity;\n"
    "#ifdef VESK_VERTEX\n"
    "out vec2 v_uv, v_lp;\n"
    "void img_vs() {\n"
    "  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));\n"
    "  v_uv = corner;\n"
    "  v_lp = u_rect.xy + corner * u_rect.zw;\n"
    "  vec2 ndc = 2.0 * v_lp * u_scale / max(u_res, vec2(1.0)) - 1.0;\n"
    "  gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);\n"
    "}\n"
    "#else\n"
    "uniform sampler2D u_tex;\n"
    "in vec2 v_uv, v_lp;\n"
    "out vec4 o_color;\n"
    "void img_fs() {\n"
    "  o_color = vec4(0.0);\n"
    "  if (u_clip.z > 0.0 && u_clip.w > 0.0 &&\n"
    "      (v_lp.x < u_clip.x || v_lp.y < u_clip.y ||\n"
    "       v_lp.x > u_clip.x + u_clip.z || v_lp.y > u_clip.y + u_clip.w)) return;\n"
    "  vec4 t = texture(u_tex, v_uv);\n"
    "  float a = t.a * u_opacity;\n"
    "  if (u_radius > 0.0) {\n"
    "    vec2 h = u_rect.zw * 0.5;\n"
    "    float r = min(u_radius, min(h.x, h.y));\n"
    "    vec2 k = abs(v_lp - (u_rect.xy + h)) - h + r;\n"
    "    float d = min(max(k.x, k.y), 0.0) + length(max(k, vec2(0.0))) - r;\n"
    "    float aa = 0.75 / max(u_scale, 1.0);\n"
    "    a *= 1.0 - smoothstep(-aa, aa, d);\n"
    "  }\n"
    "  if (a > 0.004) o_color = vec4(t.rgb, a);\n"
    "}\n"
    "#endif\n";

// Labels.  One instance per record of 4 float4 in u_lcmds: rectangle, atlas
// rectangle (width negated for a colour bitmap), colour, clip.
const char k_glsl_lbl[] =
    "uniform vec2 u_res;\n"
    "uniform float u_scale;\n"
    "#ifdef VESK_VERTEX\n"
    "uniform samplerBuffer u_lcmds;\n"
    "out vec2 v_uv, v_lp;\n"
    "flat out vec4 v_color, v_clip;\n"
    "flat out float v_flag;\n"
    "void lbl_vs() {\n"
    "  int b = gl_InstanceID * 4;\n"
    "  vec4 r0 = texelFetch(u_lcmds, b), r1 = texelFetch(u_lcmds, b + 1);\n"
    "  v_color = texelFetch(u_lcmds, b + 2); v_clip = texelFetch(u_lcmds, b + 3);\n"
    "  v_flag = r1.z < 0.0 ? 1.0 : 0.0;\n"
    "  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));\n"
    "  v_uv = r1.xy + corner * vec2(abs(r1.z), r1.w);\n"
    "  v_lp = r0.xy + corner * r0.zw;\n"
    "  vec2 ndc = 2.0 * v_lp * u_scale / max(u_res, vec2(1.0)) - 1.0;\n"
    "  gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);\n"
    "}\n"
    "#else\n"
    "uniform sampler2D u_tex;\n"
    "in vec2 v_uv, v_lp;\n"
    "flat in vec4 v_color, v_clip;\n"
    "flat in float v_flag;\n"
    "out vec4 o_color;\n"
    "void lbl_fs() {\n"
    "  o_color = vec4(0.0);\n"
    "  if (v_clip.z > 0.0 && v_clip.w > 0.0 &&\n"
    "      (v_lp.x < v_clip.x || v_lp.y < v_clip.y ||\n"
    "       v_lp.x > v_clip.x + v_clip.z || v_lp.y > v_clip.y + v_clip.w)) return;\n"
    "  vec4 t = texture(u_tex, v_uv);\n"
    "  float a = t.a * v_color.a;\n"
    "  if (a <= 0.004) return;\n"
    "  o_color = vec4(v_flag > 0.5 ? t.rgb : v_color.rgb, a);\n"
    "}\n"
    "#endif\n";

const char *const k_glsl_d2 = k_glsl_d2_text.data();
const char *const k_glsl_circles = k_glsl_circles_text.data();
