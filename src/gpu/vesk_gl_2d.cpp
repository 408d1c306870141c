// SPDX-License-Identifier: GPL-3.0-or-later
// The 2D pipeline on GL: the per-surface object holding CPU copies of the
// shape and group rows, the font, atlas and image textures, and the draws of
// a frame.  Every operation runs on the render thread whose context made the
// object; GL work happens under the GPU lock, which a frame holds from
// begin_frame to end_frame.  With another context current nothing is done.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/vesk_failure.h"
#include "gpu/vesk_gl.h"
#include "gpu/vesk_gpu_rows.h"
#include "gpu/vesk_shape_command.h"

namespace {

constexpr size_t k_row_bytes = sizeof(float) * k_gpu_2d_row_floats;
constexpr int32_t k_row_float4 = k_gpu_2d_row_floats / 4;
constexpr int32_t k_group_float4 = k_gpu_2d_group_floats / 4;
constexpr int32_t k_label_float4 = k_gpu_2d_label_floats / 4;
// Shorter runs of simple rows are drawn with the full program: a draw of
// its own would cost more than it saves.
constexpr int32_t k_min_simple_run = 16;
// Rows a plain draw of six vertices a row takes at most: the software
// rasteriser walks all the vertices of a draw each time its vertex output
// fills, so one long draw costs about twice as much as these short ones.
constexpr int32_t k_listed_rows = 64;

// Texture units the programs' samplers were pointed at when they were built.
constexpr GLenum k_unit_rows = GL_TEXTURE0;
constexpr GLenum k_unit_groups = GL_TEXTURE1;
constexpr GLenum k_unit_font = GL_TEXTURE2;

// A texture of width x height from tightly packed rows, or 0.
GLuint make_texture(GLint internal, GLenum format, int32_t width, int32_t height,
                    const void *pixels, GLint filter) noexcept {
  gl_unpack_tight();
  gl_take_errors();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format,
               GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (gl_take_errors() || !texture) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

// Mirrors a CPU copy into its row buffer when its version moved, the buffer
// had to be remade (a remade buffer starts empty) or `stale` says it holds
// something else.  True when the buffer then holds the copy.
bool mirror(gl_rows *buffer, const float *rows, int32_t count, int32_t float4s,
            uint64_t version, uint64_t *uploaded, bool stale) noexcept {
  if (count <= 0 || !rows)
    return false;
  GLuint before = buffer->buffer;
  uint64_t needed = static_cast<uint64_t>(count) * static_cast<uint64_t>(float4s);
  if (!gl_ensure_rows(buffer, needed))
    return false;
  if (version == *uploaded && buffer->buffer == before && !stale)
    return true;
  if (!gl_upload_rows(buffer, rows, needed))
    return false;
  *uploaded = version;
  return true;
}

// Brings the shape rows to the row buffer at the start of a frame: all of
// them when one buffer holds them, else none yet (each draw brings in its
// own in passes of what one buffer holds).
void mirror_shapes(vesk_gpu_2d *g) noexcept {
  uint64_t pass_rows = gl_row_limit() / k_row_float4;
  bool whole = g->resident_first == 0 && g->resident_count == g->row_count;
  if (static_cast<uint64_t>(g->row_count) <= pass_rows) {
    bool held = mirror(&g->row_buffer, g->rows, g->row_count, k_row_float4,
                       g->rows_version, &g->rows_uploaded, !whole);
    g->resident_first = 0;
    g->resident_count = held ? g->row_count : 0;
    return;
  }
  if (pass_rows > 0)
    gl_ensure_rows(&g->row_buffer, pass_rows * k_row_float4);
  g->resident_first = g->resident_count = 0;
}

void bind_buffer_texture(GLenum unit, const gl_rows *rows) noexcept {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_BUFFER, rows ? rows->texture : 0);
}

GLint uniform(GLuint program, const char *name) noexcept {
  return glGetUniformLocation(program, name);
}

// The group row that row `row` names, rounded as the vertex stage does;
// null for a slot outside the table.
const float *row_group(const vesk_gpu_2d *g, const float *row) noexcept {
  float slot_f = row[D2_SLOT_GROUP] + 0.5f;
  if (!(slot_f >= 0.0f && slot_f < static_cast<float>(g->group_row_count)))
    return nullptr;
  return g->group_rows + static_cast<size_t>(slot_f) * k_gpu_2d_group_floats;
}

// Grows the damage by the screen-aligned box (logical pixels) that row
// `row` can colour: the vertex stage's quad around it, moved by its group.
// False when no bound is known (the whole surface may change).
bool add_row_damage(vesk_gpu_2d *g, const float *row) noexcept {
  const float *G = row_group(g, row);
  if (G == nullptr)
    return false;
  if (G[GPU_2D_GROUP_OPACITY] <= 0.001f)
    return true; // an invisible group draws nothing
  const float sx = G[GPU_2D_GROUP_SCALE], sy = G[GPU_2D_GROUP_SCALE_Y];
  // The smaller scale gives the widest margin in content units.
  float gsc = std::max(std::min(sx, sy), 0.001f);
  float lw = row[D2_SLOT_LINE_WIDTH];
  if (G[GPU_2D_GROUP_KEEP_STROKES] > 0.5f)
    lw /= gsc;
  float pad = std::max(lw * 0.5f, 0.0f) + 3.0f / gsc;
  float kind_f = row[D2_SLOT_KIND] + 0.5f;
  int kind = kind_f >= 0.0f && kind_f < 16.0f ? static_cast<int>(kind_f) : 0;
  const float *pt = row + D2_SLOT_POINTS;
  float xs[4] = {pt[0], pt[2], pt[4], pt[6]}, ys[4] = {pt[1], pt[3], pt[5], pt[7]};
  float x0, y0, x1, y1;
  float reach = 0.0f; // beyond the box on screen, in logical pixels
  if (kind >= D2_BUILT_MARK && kind <= D2_BUILT_AREA) {
    // Built rows reach a number of screen pixels past their points.
    auto bits = static_cast<int>(std::max(row[D2_SLOT_DETAIL] + 0.5f, 0.0f));
    float unit = (bits & D2_BUILT_SCALING) != 0 ? std::sqrt(sx * sy) : 1.0f;
    int first = kind == D2_BUILT_SEGMENT ? 1 : 0;
    int last = kind == D2_BUILT_MARK ? 0 : kind == D2_BUILT_SEGMENT ? 2 : 3;
    x0 = x1 = xs[first], y0 = y1 = ys[first];
    for (int i = first + 1; i <= last; i++) {
      x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
      y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
    }
    float width = std::max(row[D2_SLOT_LINE_WIDTH], 0.0f) * unit;
    reach = kind == D2_BUILT_MARK ? (std::max(row[D2_SLOT_WIDTH], 0.0f) * unit + width) * 0.5f
            : kind == D2_BUILT_SEGMENT ? std::max(width * 0.5f, 0.5f)
                                       : 0.0f;
    reach += 1.5f;
  } else if (kind == D2_SHAPE_RECT || kind == D2_SHAPE_ROUNDED_RECT || kind == D2_SHAPE_GLYPH ||
      kind == D2_SHAPE_SHADOW) {
    float m = kind == D2_SHAPE_SHADOW ? std::max(row[D2_SLOT_BLUR], 0.5f / gsc) * 2.5f +
                                            std::max(row[D2_SLOT_SPREAD], 0.0f) + 3.0f / gsc
                                      : pad;
    x0 = std::min(xs[0], xs[0] + xs[1]) - m, x1 = std::max(xs[0], xs[0] + xs[1]) + m;
    y0 = std::min(ys[0], ys[0] + ys[1]) - m, y1 = std::max(ys[0], ys[0] + ys[1]) + m;
  } else if (kind == D2_SHAPE_CIRCLE || kind == D2_SHAPE_ARC) {
    float r = std::fabs(row[D2_SLOT_RADIUS]) + pad;
    x0 = xs[0] - r, x1 = xs[0] + r, y0 = ys[0] - r, y1 = ys[0] + r;
  } else if (kind == D2_SHAPE_LINE || kind == D2_SHAPE_CUBIC || kind == D2_SHAPE_TRIANGLE) {
    int points = kind == D2_SHAPE_LINE ? 2 : kind == D2_SHAPE_CUBIC ? 4 : 3;
    x0 = x1 = xs[0], y0 = y1 = ys[0];
    for (int i = 1; i < points; i++) {
      x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
      y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
    }
    x0 -= pad, y0 -= pad, x1 += pad, y1 += pad;
  } else {
    return false;
  }
  float wx[2] = {x0 * sx + G[GPU_2D_GROUP_X], x1 * sx + G[GPU_2D_GROUP_X]};
  float wy[2] = {y0 * sy + G[GPU_2D_GROUP_Y], y1 * sy + G[GPU_2D_GROUP_Y]};
  float box[4] = {std::min(wx[0], wx[1]) - reach, std::min(wy[0], wy[1]) - reach,
                  std::max(wx[0], wx[1]) + reach, std::max(wy[0], wy[1]) + reach};
  for (float v : box)
    if (!std::isfinite(v))
      return false;
  if (g->damage[0] > g->damage[2]) {
    std::memcpy(g->damage, box, sizeof box);
  } else {
    g->damage[0] = std::min(g->damage[0], box[0]), g->damage[1] = std::min(g->damage[1], box[1]);
    g->damage[2] = std::max(g->damage[2], box[2]), g->damage[3] = std::max(g->damage[3], box[3]);
  }
  return true;
}

void forget_damage(vesk_gpu_2d *g) noexcept {
  g->damage[0] = 1.0f, g->damage[2] = 0.0f;
  g->damage_all = 0;
}

} // namespace

vesk_gpu_2d *vesk_gpu_2d_create(const vesk_gpu_context *gpu,
                                const uint8_t *font) noexcept {
  if (!gpu || !font || gpu->kind != VESK_GL_KIND || !gpu->device ||
      !gpu->context || gpu->device != gl_display() ||
      !gl_is_current(gpu->context))
    return nullptr;
  const gl_shared *shared = gl_get_shared();
  if (!shared)
    return nullptr;
  uint8_t *texels = vesk_font8x8_texels(font);
  auto *g = static_cast<vesk_gpu_2d *>(std::calloc(1, sizeof(vesk_gpu_2d)));
  if (!texels || !g) {
    std::free(texels);
    std::free(g);
    return nullptr;
  }
  g->shared = shared;
  g->context = gpu->context;
  g->surface = gpu->swap_chain;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  gl_take_errors();
  glGenVertexArrays(1, &g->vao);
  g->font_texture = make_texture(GL_R8, GL_RED, k_font8x8_width, 8, texels, GL_NEAREST);
  std::free(texels);
  if (gl_take_errors() || !g->vao || !g->font_texture) {
    vesk_failure_note("Cannot make the 2D pipeline's vertex array or font texture");
    glDeleteVertexArrays(1, &g->vao);
    glDeleteTextures(1, &g->font_texture);
    std::free(g);
    return nullptr;
  }
  vesk_gpu_2d_upload_groups(g, k_gpu_2d_identity_group, 1);
  forget_damage(g);
  g->software = gl_software_rasteriser() ? 1 : 0;
  GLfloat points[2] = {1, 1};
  glGetFloatv(GL_POINT_SIZE_RANGE, points);
  g->point_limit = points[1];
  glEnable(GL_PROGRAM_POINT_SIZE); // circle points give their own size
  // Partial redraws need the back buffer kept across swaps.  Ask for it,
  // then believe only what the surface says it does: without it every
  // window frame is drawn whole.
  if (g->surface != EGL_NO_SURFACE) {
    EGLint behaviour = 0;
    eglSurfaceAttrib(gl_display(), g->surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
    g->preserved = eglQuerySurface(gl_display(), g->surface, EGL_SWAP_BEHAVIOR, &behaviour) &&
                   behaviour == EGL_BUFFER_PRESERVED;
  }
  return g;
}

void vesk_gpu_2d_resize(vesk_gpu_2d *g) noexcept {
  if (!g)
    return;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  g->view = {};
  g->full_frames = 2;
}

void vesk_gpu_2d_upload_shapes(vesk_gpu_2d *g, const float *rows,
                               int32_t count) noexcept {
  if (!g)
    return;
  g->damage_all = 1;
  if (count <= 0 || !rows) {
    g->row_count = 0;
    g->rows_version++;
    return;
  }
  vesk_gpu_rows_replace_shapes(&g->rows, &g->row_capacity, &g->row_count,
                               &g->rows_version, rows, count);
}

void vesk_gpu_2d_patch_shape_row(vesk_gpu_2d *g, int32_t index,
                                 const float *row) noexcept {
  if (!g || !g->rows || !row || index < 0 || index >= g->row_count)
    return;
  float *old = g->rows + static_cast<size_t>(index) * k_gpu_2d_row_floats;
  // What the row covered and will cover is all that changes on screen.
  if (!g->damage_all && !(add_row_damage(g, old) && add_row_damage(g, row)))
    g->damage_all = 1;
  std::memcpy(old, row, k_row_bytes);
  g->rows_version++;
}

void vesk_gpu_2d_upload_groups(vesk_gpu_2d *g, const float *rows,
                               int32_t count) noexcept {
  if (!g || count <= 0 || !rows)
    return;
  g->damage_all = 1;
  vesk_gpu_rows_replace_groups(&g->group_rows, &g->group_row_capacity,
                               &g->group_row_count, &g->groups_version, rows, count);
}

void vesk_gpu_2d_move_groups(vesk_gpu_2d *g, const float *rows, int32_t count) noexcept {
  if (!g || count <= 0 || !rows)
    return;
  if (count != g->group_row_count || !g->group_rows) {
    vesk_gpu_2d_upload_groups(g, rows, count);
    return;
  }
  size_t bytes = static_cast<size_t>(count) * k_gpu_2d_group_floats * sizeof(float);
  if (std::memcmp(g->group_rows, rows, bytes) == 0)
    return;
  auto *moved = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(count), 1));
  if (!moved)
    g->damage_all = 1;
  for (int32_t i = 0; moved && i < count; i++) {
    size_t at = static_cast<size_t>(i) * k_gpu_2d_group_floats;
    moved[i] = std::memcmp(g->group_rows + at, rows + at, sizeof(float) * k_gpu_2d_group_floats) != 0;
  }
  // Each row of a moved slot damages its box under the old table, then
  // under the new one.
  auto damage_moved = [&] {
    for (int32_t i = 0; moved && !g->damage_all && i < g->row_count; i++) {
      const float *row = g->rows + static_cast<size_t>(i) * k_gpu_2d_row_floats;
      const float *G = row_group(g, row);
      if (G != nullptr && moved[(G - g->group_rows) / k_gpu_2d_group_floats] &&
          !add_row_damage(g, row))
        g->damage_all = 1;
    }
  };
  damage_moved();
  if (!vesk_gpu_rows_replace_groups(&g->group_rows, &g->group_row_capacity,
                                    &g->group_row_count, &g->groups_version, rows, count))
    g->damage_all = 1;
  damage_moved();
  std::free(moved);
}

void vesk_gpu_2d_atlas_reset(vesk_gpu_2d *g) noexcept {
  if (!g)
    return;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (!gl_is_current(g->context))
    return;
  glDeleteTextures(1, &g->atlas_texture);
  g->atlas_texture = 0;
}

void vesk_gpu_2d_atlas_upload(vesk_gpu_2d *g, int32_t x, int32_t y,
                              int32_t width, int32_t height,
                              const uint8_t *rgba) noexcept {
  if (!g || !rgba || width <= 0 || height <= 0 || x < 0 || y < 0 ||
      x > k_gpu_2d_atlas_size - width || y > k_gpu_2d_atlas_size - height)
    return;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (!gl_is_current(g->context))
    return;
  if (!g->atlas_texture) {
    // Filtering at a label's edge reads the gaps between bitmaps, which must
    // be transparent, not whatever the driver left there.  Nearest by
    // itself; draws that filter bind the linear sampler.
    void *clear = std::calloc(static_cast<size_t>(k_gpu_2d_atlas_size) * k_gpu_2d_atlas_size, 4);
    if (clear == nullptr)
      return;
    g->atlas_texture = make_texture(GL_RGBA8, GL_RGBA, k_gpu_2d_atlas_size,
                                    k_gpu_2d_atlas_size, clear, GL_NEAREST);
    std::free(clear);
    if (!g->atlas_texture)
      return;
  }
  gl_unpack_tight();
  glBindTexture(GL_TEXTURE_2D, g->atlas_texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA,
                  GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
}

int32_t vesk_gpu_2d_img_create(vesk_gpu_2d *g, int32_t width, int32_t height,
                               const uint8_t *rgba) noexcept {
  if (!g || !rgba || width <= 0 || height <= 0)
    return 0;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (!gl_is_current(g->context))
    return 0;
  for (int32_t slot = 0; slot < k_gpu_2d_image_slots; slot++) {
    if (g->image_textures[slot])
      continue;
    g->image_textures[slot] =
        make_texture(GL_RGBA8, GL_RGBA, width, height, rgba, GL_LINEAR);
    return g->image_textures[slot] ? slot + 1 : 0;
  }
  return 0;
}

void vesk_gpu_2d_img_destroy(vesk_gpu_2d *g, int32_t handle) noexcept {
  if (!g || handle < 1 || handle > k_gpu_2d_image_slots)
    return;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (!gl_is_current(g->context))
    return;
  glDeleteTextures(1, &g->image_textures[handle - 1]);
  g->image_textures[handle - 1] = 0;
}

bool vesk_gpu_2d_begin_frame(vesk_gpu_2d *g, int32_t width, int32_t height,
                             const vesk_clear_color *clear, bool grab) noexcept {
  if (!g || !clear || width <= 0 || height <= 0 || g->in_frame)
    return false;
  std::recursive_mutex &lock = gl_gpu_lock();
  lock.lock();
  GLuint framebuffer = 0;
  int32_t y = 0;
  bool target = gl_is_current(g->context);
  if (target && grab) {
    target = gl_grab_ensure(&g->grab, width, height);
    framebuffer = g->grab.framebuffer;
  } else if (target) {
    target = g->surface != EGL_NO_SURFACE &&
             eglGetCurrentSurface(EGL_DRAW) == g->surface &&
             gl_ensure_view(g->surface, &g->view, width, height);
    y = g->view.drawable_height - height;
  }
  if (!target) {
    lock.unlock();
    return false;
  }
  if (g->row_count > 0 && g->rows)
    mirror_shapes(g);
  // Stale groups would move shapes to old places: without the current
  // table no shape is drawn.
  g->groups_current = mirror(&g->group_buffer, g->group_rows, g->group_row_count,
                             k_group_float4, g->groups_version, &g->groups_uploaded,
                             false);
  // A window frame with a kept back buffer sets up its pass at the end,
  // once it is known whether it drew shapes only.
  g->deferring = !grab && g->preserved;
  if (g->deferring) {
    g->frame.draw_count = 0;
    g->frame.width = width, g->frame.height = height, g->frame.y = y;
    g->frame.clear = *clear;
    EGLint w = 0, h = 0;
    eglQuerySurface(gl_display(), g->surface, EGL_WIDTH, &w);
    eglQuerySurface(gl_display(), g->surface, EGL_HEIGHT, &h);
    g->frame.drawable_width = w, g->frame.drawable_height = h;
  } else {
    gl_setup_pass(framebuffer, 0, y, width, height, clear);
  }
  glBindVertexArray(g->vao);
  g->in_frame = 1;
  g->grabbing = grab ? 1 : 0;
  return true;
}

namespace {

// Whether row `row`'s group scales x and y apart: only the scaled-apart
// programs measure distances there.
bool apart_row(const vesk_gpu_2d *g, const float *row) noexcept {
  const float *G = row_group(g, row);
  return G != nullptr && G[GPU_2D_GROUP_SCALE] != G[GPU_2D_GROUP_SCALE_Y];
}

// Whether the simple shape programs draw row `row` exactly as the full ones:
// rectangles, rounded ones and circles without gradient, decided with the
// shader's own rounding (int(v + 0.5), truncating).
bool simple_row(const float *row) noexcept {
  constexpr float first = D2_SHAPE_RECT, last = D2_SHAPE_CIRCLE;
  constexpr float linear = D2_GRADIENT_LINEAR, radial = D2_GRADIENT_RADIAL;
  float kind = row[D2_SLOT_KIND] + 0.5f, mode = row[D2_SLOT_GRADIENT] + 0.5f;
  return kind >= first && kind < last + 1.0f && !(mode >= linear && mode < radial + 1.0f);
}

// What a program's vertex stage makes of a row: a strip of four vertices
// an instance, six vertices (two triangles) from a plain draw, or a point.
enum row_form { k_form_strip, k_form_triangles, k_form_point };

// Draws rows [first, first + count): one draw of the rows the row buffer
// holds, else one per pass, each bringing in at most what the buffer
// holds.  Rows that cannot be brought in are not drawn.
void draw_rows(vesk_gpu_2d *g, GLuint program, const gl_shape_draw &d,
               int32_t first, int32_t count, row_form form = k_form_strip) noexcept {
  glUseProgram(program);
  glUniform2f(uniform(program, "u_res"), static_cast<float>(d.width),
              static_cast<float>(d.height));
  glUniform1f(uniform(program, "u_scale"), d.scale);
  GLint base = uniform(program, "u_base_idx");
  if (form == k_form_point) {
    GLint view[4] = {};
    glGetIntegerv(GL_VIEWPORT, view);
    glUniform2f(uniform(program, "u_view"), static_cast<float>(view[0]) + 0.5f,
                static_cast<float>(view[1] + view[3]) - 0.5f);
  }
  auto pass = static_cast<int32_t>(
      std::min<uint64_t>(g->row_buffer.capacity / k_row_float4, INT32_MAX));
  while (count > 0) {
    int32_t n;
    if (first >= g->resident_first && first - g->resident_first < g->resident_count) {
      n = std::min(count, g->resident_first + g->resident_count - first);
    } else {
      n = std::min(count, pass);
      g->resident_first = first;
      g->resident_count = 0;
      if (n <= 0 || !gl_upload_rows(&g->row_buffer,
                                    g->rows + static_cast<size_t>(first) * k_gpu_2d_row_floats,
                                    static_cast<uint64_t>(n) * k_row_float4))
        return;
      g->resident_count = n;
    }
    glUniform1i(base, first - g->resident_first);
    if (form == k_form_point) {
      glDrawArrays(GL_POINTS, 0, n);
    } else if (form == k_form_triangles) {
      for (int32_t at = 0; at < n; at += k_listed_rows) {
        glUniform1i(base, first - g->resident_first + at);
        glDrawArrays(GL_TRIANGLES, 0, 6 * std::min(k_listed_rows, n - at));
      }
    } else {
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, n);
    }
    first += n;
    count -= n;
  }
}

// Draws rows [first, end): runs of at least k_min_simple_run simple rows
// with `simple`, everything else, in order, with `full`, so short runs
// cost no extra draws.
void draw_runs(vesk_gpu_2d *g, const gl_shape_draw &d, int32_t first, int32_t end, GLuint full,
               GLuint simple) noexcept {
  auto simple_at = [&](int32_t i) {
    return simple_row(g->rows + static_cast<size_t>(i) * k_gpu_2d_row_floats);
  };
  int32_t pending = first;
  for (int32_t i = first; i < end;) {
    if (!simple_at(i)) {
      i++;
      continue;
    }
    int32_t run = i;
    while (i < end && simple_at(i))
      i++;
    if (i - run < k_min_simple_run)
      continue;
    if (run > pending)
      draw_rows(g, full, d, pending, run - pending);
    draw_rows(g, simple, d, run, i - run);
    pending = i;
  }
  if (end > pending)
    draw_rows(g, full, d, pending, end - pending);
}

// Which programs draw a row: circle marks on a software rasteriser (as
// points or triangles), those of marker sets and polylines, those of
// groups scaled apart, or the plain ones.
enum row_class { k_row_plain, k_row_apart, k_row_built, k_row_circles, k_row_points };

// Whether row `row` is a circle mark, its form read as the shader does.
bool circle_mark(const float *row) noexcept {
  float kind = row[D2_SLOT_KIND] + 0.5f;
  float form = std::floor(row[D2_SLOT_DETAIL] + 0.5f);
  return kind >= static_cast<float>(D2_BUILT_MARK) &&
         kind < static_cast<float>(D2_BUILT_MARK) + 1.0f &&
         form - 16.0f * std::floor(form / 16.0f) == static_cast<float>(D2_MARKER_CIRCLE);
}

// Whether circle mark `row` may be drawn as a point in draw `d`: no clip of
// its own or its group's, its square within the largest point with a pixel
// to spare on each side, and its centre on the surface (a point whose
// centre is off it is not drawn at all) unless the whole square is off it.
bool point_mark(const vesk_gpu_2d *g, const float *row, const gl_shape_draw &d) noexcept {
  const float *G = row_group(g, row);
  if (G == nullptr || (row[D2_SLOT_CLIP + 2] > 0.0f && row[D2_SLOT_CLIP + 3] > 0.0f) ||
      (G[GPU_2D_GROUP_CLIP + 2] > 0.0f && G[GPU_2D_GROUP_CLIP + 3] > 0.0f))
    return false;
  const float sx = G[GPU_2D_GROUP_SCALE], sy = G[GPU_2D_GROUP_SCALE_Y];
  if (!(sx >= 0.001f && sy >= 0.001f))
    return false;
  auto bits = static_cast<int>(std::max(row[D2_SLOT_DETAIL] + 0.5f, 0.0f));
  float unit = (bits & D2_BUILT_SCALING) != 0 ? std::sqrt(sx * sy) : 1.0f;
  float reach = (std::max(row[D2_SLOT_WIDTH], 0.0f) + std::max(row[D2_SLOT_LINE_WIDTH], 0.0f)) *
                    0.5f * unit + 0.75f / std::max(d.scale, 1.0f) + 0.0625f;
  if (!(2.0f * reach * d.scale + 4.0f <= g->point_limit))
    return false;
  const float scale = std::max(d.scale, 0.001f);
  const float w = static_cast<float>(d.width) / scale, h = static_cast<float>(d.height) / scale;
  float x = row[D2_SLOT_X] * sx + G[GPU_2D_GROUP_X], y = row[D2_SLOT_Y] * sy + G[GPU_2D_GROUP_Y];
  if (x >= 1.0f && y >= 1.0f && x <= w - 1.0f && y <= h - 1.0f)
    return true;
  reach += 1.0f;
  return x + reach < 0.0f || y + reach < 0.0f || x - reach > w || y - reach > h;
}

row_class class_of(const vesk_gpu_2d *g, const float *row, const gl_shape_draw &d) noexcept {
  float kind = row[D2_SLOT_KIND] + 0.5f;
  if (g->software && circle_mark(row))
    return point_mark(g, row, d) ? k_row_points : k_row_circles;
  if (kind >= static_cast<float>(D2_BUILT_MARK) && kind < static_cast<float>(D2_BUILT_AREA) + 1.0f)
    return k_row_built;
  return apart_row(g, row) ? k_row_apart : k_row_plain;
}

// Each run of rows of one class goes to its programs, in order.
void issue_shapes(vesk_gpu_2d *g, const gl_shape_draw &d) noexcept {
  bind_buffer_texture(k_unit_rows, &g->row_buffer);
  bind_buffer_texture(k_unit_groups, &g->group_buffer);
  glActiveTexture(k_unit_font);
  glBindTexture(GL_TEXTURE_2D, g->font_texture);
  const GLuint *programs = g->shared->programs;
  auto class_at = [&](int32_t i) {
    return class_of(g, g->rows + static_cast<size_t>(i) * k_gpu_2d_row_floats, d);
  };
  int32_t end = d.first + d.count;
  for (int32_t i = d.first; i < end;) {
    row_class c = class_at(i);
    int32_t run = i;
    while (i < end && class_at(i) == c)
      i++;
    if (c == k_row_points)
      draw_rows(g, programs[VESK_GL_PROGRAM_D2_CIRCLE_POINTS], d, run, i - run, k_form_point);
    else if (c == k_row_circles)
      draw_rows(g, programs[VESK_GL_PROGRAM_D2_CIRCLES], d, run, i - run, k_form_triangles);
    else if (c == k_row_built)
      draw_rows(g, programs[VESK_GL_PROGRAM_D2_BUILT], d, run, i - run);
    else if (c == k_row_apart)
      draw_runs(g, d, run, i, programs[VESK_GL_PROGRAM_D2_APART],
                programs[VESK_GL_PROGRAM_D2_APART_SIMPLE]);
    else
      draw_runs(g, d, run, i, programs[VESK_GL_PROGRAM_D2], programs[VESK_GL_PROGRAM_D2_SIMPLE]);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  bind_buffer_texture(k_unit_groups, nullptr);
  bind_buffer_texture(k_unit_rows, nullptr);
  glUseProgram(0);
}

// Sets up the whole pass of a deferred frame and draws what waited: the
// frame draws more than shapes, or more shape draws than can wait.
void stop_deferring(vesk_gpu_2d *g) noexcept {
  if (!g->deferring)
    return;
  g->deferring = 0;
  const gl_kept_frame &f = g->frame;
  gl_setup_pass(0, 0, f.y, f.width, f.height, &f.clear);
  for (int32_t i = 0; i < f.draw_count; i++)
    issue_shapes(g, f.draws[i]);
}

// The scissor box (window coordinates) of the damage in a frame like the
// kept one, into `box`; false when the whole frame must be drawn.
// `empty` when nothing on screen changed.
bool damage_box(const vesk_gpu_2d *g, int32_t box[4], bool *empty) noexcept {
  const gl_kept_frame &f = g->frame, &k = g->kept;
  *empty = false;
  if (!g->kept_valid || g->damage_all || g->full_frames > 0 ||
      f.draw_count != k.draw_count || f.width != k.width || f.height != k.height ||
      f.y != k.y || f.drawable_width != k.drawable_width ||
      f.drawable_height != k.drawable_height ||
      std::memcmp(&f.clear, &k.clear, sizeof f.clear) != 0 ||
      std::memcmp(f.draws, k.draws, sizeof(gl_shape_draw) * static_cast<size_t>(f.draw_count)) != 0)
    return false;
  if (g->damage[0] > g->damage[2]) {
    *empty = true;
    return true;
  }
  float scale = f.draw_count > 0 ? f.draws[0].scale : 1.0f;
  for (int32_t i = 1; i < f.draw_count; i++)
    if (f.draws[i].scale != scale)
      return false;
  // Two pixels beyond the box cover any rounding between the CPU and the
  // vertex stage.
  double x0 = std::floor(g->damage[0] * scale) - 2, y0 = std::floor(g->damage[1] * scale) - 2;
  double x1 = std::ceil(g->damage[2] * scale) + 2, y1 = std::ceil(g->damage[3] * scale) + 2;
  x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0);
  x1 = std::min(x1, static_cast<double>(f.width)), y1 = std::min(y1, static_cast<double>(f.height));
  if (!(x0 < x1 && y0 < y1)) {
    *empty = true;
    return true;
  }
  box[0] = static_cast<int32_t>(x0);
  box[1] = f.y + f.height - static_cast<int32_t>(y1);
  box[2] = static_cast<int32_t>(x1 - x0);
  box[3] = static_cast<int32_t>(y1 - y0);
  return true;
}

} // namespace

// Rows outside the CPU copy are never drawn: the GPU buffer may still hold
// rows from before a smaller upload.
void vesk_gpu_2d_draw_shapes(vesk_gpu_2d *g, int32_t width, int32_t height,
                             float scale, int32_t first, int32_t count) noexcept {
  if (!g || !g->in_frame || first < 0 || count <= 0 || first >= g->row_count ||
      !g->row_buffer.texture || !g->groups_current)
    return;
  if (count > g->row_count - first)
    count = g->row_count - first;
  const gl_shape_draw d = {first, count, width, height, scale};
  if (g->deferring && g->frame.draw_count == k_gl_max_shape_draws)
    stop_deferring(g);
  if (g->deferring)
    g->frame.draws[g->frame.draw_count++] = d;
  else
    issue_shapes(g, d);
}

void vesk_gpu_2d_draw_image(vesk_gpu_2d *g, int32_t handle, int32_t width,
                            int32_t height, float scale, const float rect[4],
                            float radius, float opacity,
                            const float clip[4]) noexcept {
  if (g && g->in_frame)
    stop_deferring(g);
  if (!g || !g->in_frame || !rect || !clip || handle < 1 ||
      handle > k_gpu_2d_image_slots || !g->image_textures[handle - 1])
    return;
  GLuint program = g->shared->programs[VESK_GL_PROGRAM_IMG];
  glUseProgram(program);
  glUniform4fv(uniform(program, "u_rect"), 1, rect);
  glUniform4fv(uniform(program, "u_clip"), 1, clip);
  glUniform2f(uniform(program, "u_res"), static_cast<float>(width),
              static_cast<float>(height));
  glUniform1f(uniform(program, "u_scale"), scale);
  glUniform1f(uniform(program, "u_radius"), radius);
  glUniform1f(uniform(program, "u_opacity"), opacity);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g->image_textures[handle - 1]);
  glBindSampler(0, g->shared->sampler);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

namespace {

// Whether v lies within a thousandth of a whole number.
bool whole(float v) noexcept { return std::fabs(v - std::nearbyint(v)) < 1e-3f; }

// Whether every record lays its atlas texels one on one over device pixels
// that start on a whole pixel: a linear sample is then the texel itself.
bool labels_on_pixels(const float *records, int32_t count, float scale) noexcept {
  const float atlas = static_cast<float>(k_gpu_2d_atlas_size);
  for (int32_t i = 0; i < count; i++) {
    const float *r = records + static_cast<size_t>(i) * k_gpu_2d_label_floats;
    for (int32_t k = 0; k < 2; k++)
      if (!whole(r[k] * scale) || !whole(r[4 + k] * atlas) ||
          !(std::fabs(r[2 + k] * scale - std::fabs(r[6 + k]) * atlas) < 1e-3f))
        return false;
  }
  return true;
}

} // namespace

void vesk_gpu_2d_draw_labels(vesk_gpu_2d *g, int32_t width, int32_t height,
                             float scale, const float *records,
                             int32_t count) noexcept {
  if (g && g->in_frame)
    stop_deferring(g);
  if (!g || !g->in_frame || !g->atlas_texture || !records || count <= 0)
    return;
  // More records than one buffer holds are drawn in passes.
  uint64_t pass = std::min<uint64_t>(gl_row_limit() / k_label_float4,
                                     static_cast<uint64_t>(count));
  if (pass == 0 || !gl_ensure_rows(&g->label_buffer, pass * k_label_float4))
    return;
  GLuint program = g->shared->programs[VESK_GL_PROGRAM_LBL];
  glUseProgram(program);
  glUniform2f(uniform(program, "u_res"), static_cast<float>(width),
              static_cast<float>(height));
  glUniform1f(uniform(program, "u_scale"), scale);
  bind_buffer_texture(GL_TEXTURE0, &g->label_buffer);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, g->atlas_texture);
  // On a CPU rasteriser filtering is a large part of a label's cost, and
  // labels on whole pixels do not need it.
  bool nearest = gl_software_rasteriser() && labels_on_pixels(records, count, scale);
  glBindSampler(1, nearest ? 0 : g->shared->sampler);
  for (uint64_t done = 0; done < static_cast<uint64_t>(count); done += pass) {
    uint64_t n = std::min(pass, static_cast<uint64_t>(count) - done);
    if (!gl_upload_rows(&g->label_buffer, records + done * k_gpu_2d_label_floats,
                        n * k_label_float4))
      break;
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(n));
  }
  glBindSampler(1, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  bind_buffer_texture(GL_TEXTURE0, nullptr);
  glUseProgram(0);
}

bool vesk_gpu_2d_end_frame(vesk_gpu_2d *g, uint8_t *out, int32_t width,
                           int32_t height) noexcept {
  if (!g || !g->in_frame)
    return false;
  g->in_frame = 0;
  bool shapes_only = g->deferring != 0;
  // Where only the damage was drawn, only it need be presented.
  int32_t box[4] = {0, 0, 0, 0};
  bool part = false;
  if (shapes_only) {
    // Over the kept back buffer only the damage is drawn; what lies in it
    // is cleared and drawn exactly as the whole frame would draw it.
    bool empty = false;
    g->deferring = 0;
    part = damage_box(g, box, &empty);
    if (!part) {
      g->deferring = 1;
      stop_deferring(g);
    } else if (!empty) {
      const gl_kept_frame &f = g->frame;
      gl_setup_pass(0, 0, f.y, f.width, f.height, &f.clear, box);
      for (int32_t i = 0; i < f.draw_count; i++)
        issue_shapes(g, f.draws[i]);
      glDisable(GL_SCISSOR_TEST);
    }
  }
  glBindVertexArray(0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  bool answer = true;
  if (out && g->grabbing && width > 0 && height > 0) {
    answer = gl_grab_readback(&g->grab, width, height, out);
  } else if (!g->grabbing && g->surface != EGL_NO_SURFACE) {
    // A failed swap (a window going away) leaves the caller nothing to do.
    if (part)
      gl_present_part(g->surface, box, g->frame.drawable_width, g->frame.drawable_height);
    else
      gl_present(g->surface);
    // The back buffer now shows everything drawn up to here.
    forget_damage(g);
    if (g->full_frames > 0)
      g->full_frames--;
    g->kept_valid = shapes_only ? 1 : 0;
    if (shapes_only)
      g->kept = g->frame;
  }
  g->grabbing = 0;
  gl_gpu_lock().unlock();
  return answer;
}

void vesk_gpu_2d_destroy(vesk_gpu_2d *g) noexcept {
  if (!g)
    return;
  {
    std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
    // A frame left open still holds the lock once more; give it back.
    if (g->in_frame)
      gl_gpu_lock().unlock();
    if (gl_is_current(g->context)) {
      gl_grab_release(&g->grab);
      glDeleteTextures(1, &g->font_texture);
      glDeleteTextures(1, &g->atlas_texture);
      glDeleteTextures(k_gpu_2d_image_slots, g->image_textures);
      gl_release_rows(&g->row_buffer);
      gl_release_rows(&g->group_buffer);
      gl_release_rows(&g->label_buffer);
      glDeleteVertexArrays(1, &g->vao);
    }
  }
  std::free(g->rows);
  std::free(g->group_rows);
  std::free(g);
}
