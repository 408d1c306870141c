// SPDX-License-Identifier: GPL-3.0-or-later
// Group slots of the "vesk-2d" renderer: resolving a group along its parent
// chain into one flat transform, opacity, clip and layer sum, assigning slots
// at a rebuild, refreshing them in place when only groups moved, and handing
// the table to the GPU object as group rows.  Render thread only; resolution
// reads the group table under `lock`, uploads happen outside it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2.h"

namespace {

// Up to this many slots are converted on the stack, so a group animation
// of a modest scene allocates nothing.
constexpr int32_t k_stack_slots = 64;

void group_row(float row[k_gpu_2d_group_floats], const d2_resolved_group &g) noexcept {
  std::memset(row, 0, sizeof(float) * k_gpu_2d_group_floats);
  row[GPU_2D_GROUP_X] = g.x;
  row[GPU_2D_GROUP_Y] = g.y;
  row[GPU_2D_GROUP_SCALE] = g.scale;
  row[GPU_2D_GROUP_OPACITY] = g.visible != 0 ? g.opacity : 0.0f;
  for (int32_t i = 0; i < 4; i++)
    row[GPU_2D_GROUP_CLIP + i] = g.has_clip != 0 ? g.clip[i] : 0.0f;
  row[GPU_2D_GROUP_SCALE_Y] = g.scale_y;
  row[GPU_2D_GROUP_KEEP_STROKES] = g.keep_strokes != 0 ? 1.0f : 0.0f;
}

} // namespace

d2_resolved_group d2_identity_group() noexcept {
  d2_resolved_group g = {};
  g.scale = 1.0f;
  g.scale_y = 1.0f;
  g.opacity = 1.0f;
  g.visible = 1;
  return g;
}

void d2_intersect_clip(uint8_t *has_clip, float acc[4], const float rect[4]) noexcept {
  if (!(rect[2] > 0.0f) || !(rect[3] > 0.0f))
    return;
  if (*has_clip == 0) {
    std::memcpy(acc, rect, 4 * sizeof(float));
    *has_clip = 1;
    return;
  }
  float x0 = std::max(acc[0], rect[0]);
  float y0 = std::max(acc[1], rect[1]);
  float x1 = std::min(acc[0] + acc[2], rect[0] + rect[2]);
  float y1 = std::min(acc[1] + acc[3], rect[1] + rect[3]);
  float w = x1 - x0, h = y1 - y0;
  acc[0] = x0;
  acc[1] = y0;
  acc[2] = w > 0.0f ? w : k_d2_empty_clip;
  acc[3] = h > 0.0f ? h : k_d2_empty_clip;
}

void d2_resolve_group(d2_resolved_group *out, d2_state *s, uint32_t id) noexcept {
  *out = d2_identity_group();
  if (id == 0)
    return;
  const d2_group *chain[k_d2_max_chain];
  int32_t depth = 0;
  for (uint32_t next = id; next != 0 && depth < k_d2_max_chain;) {
    const d2_group *g = d2_group_find(s, next);
    if (g == nullptr)
      break;
    chain[depth++] = g;
    next = g->parent;
  }
  float X = 0.0f, Y = 0.0f, S = 1.0f, SY = 1.0f;
  for (int32_t i = depth - 1; i >= 0; i--) {
    const d2_group *g = chain[i];
    // A hidden group draws nothing, but its transform still holds for
    // mapping points into it.
    if (g->visible == 0)
      out->visible = 0;
    // The clip is given in the parent's space, where g's own x and y live.
    if (g->clip[2] > 0.0f && g->clip[3] > 0.0f) {
      const float clip[4] = {g->clip[0] * S + X, g->clip[1] * SY + Y, g->clip[2] * S,
                             g->clip[3] * SY};
      d2_intersect_clip(&out->has_clip, out->clip, clip);
    }
    X = g->x * S + X;
    Y = g->y * SY + Y;
    if (g->scale > k_d2_min_group_scale)
      S *= g->scale;
    if (g->scale_y > k_d2_min_group_scale)
      SY *= g->scale_y;
    if (g->keep_strokes != 0)
      out->keep_strokes = 1;
    out->opacity *= g->opacity;
    out->layer_sum = d2_add_layers(out->layer_sum, g->layer);
  }
  out->x = X;
  out->y = Y;
  out->scale = S;
  out->scale_y = SY;
  if (out->visible == 0)
    out->opacity = 0.0f;
}

void d2_group_to_surface(const d2_resolved_group *g, float x, float y, float out[2]) noexcept {
  out[0] = x * g->scale + g->x;
  out[1] = y * g->scale_y + g->y;
}

float d2_least_scale(const d2_resolved_group *g) noexcept {
  return std::min(g->scale, g->scale_y);
}

void d2_surface_to_group(const d2_resolved_group *g, float x, float y, float out[2]) noexcept {
  out[0] = g->scale != 0.0f ? (x - g->x) / g->scale : 0.0f;
  out[1] = g->scale_y != 0.0f ? (y - g->y) / g->scale_y : 0.0f;
}

bool d2_assign_slots(d2_state *s, d2_resolved_group **slots, uint32_t **ids,
                     int32_t *count) noexcept {
  *slots = nullptr;
  *ids = nullptr;
  *count = 0;
  size_t n = static_cast<size_t>(s->group_count) + 2;
  auto *g = static_cast<d2_resolved_group *>(std::calloc(n, sizeof(d2_resolved_group)));
  auto *id = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
  if (g == nullptr || id == nullptr) {
    std::free(g);
    std::free(id);
    return false;
  }
  g[0] = d2_identity_group();
  size_t j = 1;
  for (uint32_t i = 0; s->groups != nullptr && i < s->group_capacity && j + 1 < n; i++) {
    d2_group *group = &s->groups[i];
    if (group->used == 0 || group->deleted != 0)
      continue;
    group->slot = static_cast<int32_t>(j);
    id[j] = group->id;
    d2_resolve_group(&g[j], s, group->id);
    j++;
  }
  // Blanked and spare rows name this slot: the vertex stage drops them and
  // the damage of a frame skips them.
  g[j] = d2_identity_group();
  g[j].opacity = 0.0f;
  g[j].visible = 0;
  j++;
  *slots = g;
  *ids = id;
  *count = static_cast<int32_t>(j);
  return true;
}

namespace {

// Hands the slots to the GPU object as group rows: a new table, or with
// `moved` the same slots resolved again, of which only the changed ones
// damage the frame.
void hand_over(d2_state *s, const d2_resolved_group *groups, int32_t count, bool moved) noexcept {
  if (s->gpu == nullptr || groups == nullptr || count <= 0)
    return;
  float local[k_stack_slots * k_gpu_2d_group_floats];
  float *rows = local;
  if (count > k_stack_slots) {
    rows = static_cast<float *>(std::malloc(static_cast<size_t>(count) *
                                            k_gpu_2d_group_floats * sizeof(float)));
    if (rows == nullptr)
      return;
  }
  for (int32_t i = 0; i < count; i++)
    group_row(rows + static_cast<size_t>(i) * k_gpu_2d_group_floats, groups[i]);
  if (moved)
    vesk_gpu_2d_move_groups(s->gpu, rows, count);
  else
    vesk_gpu_2d_upload_groups(s->gpu, rows, count);
  if (rows != local)
    std::free(rows);
}

} // namespace

void d2_upload_group_tex(d2_state *s, const d2_resolved_group *groups,
                         int32_t count) noexcept {
  hand_over(s, groups, count, false);
}

void d2_refresh_scene_groups(d2_state *s) noexcept {
  uint64_t scene_revision, group_revision;
  uint8_t background_set;
  float background[4];
  {
    std::lock_guard<std::mutex> hold(s->lock);
    scene_revision = s->scene_revision;
    group_revision = s->group_revision;
    background_set = s->background_set;
    std::memcpy(background, s->background, sizeof background);
    for (int32_t i = 1; s->group_slots != nullptr && i < s->group_slot_count - 1; i++)
      d2_resolve_group(&s->group_slots[i], s, s->group_slot_ids[i]);
  }
  s->frame_background_set = background_set;
  if (background_set != 0)
    std::memcpy(s->frame_background, background, sizeof background);
  if (s->group_slot_count > 0 && s->group_slots != nullptr)
    hand_over(s, s->group_slots, s->group_slot_count, true);
  std::lock_guard<std::mutex> hold(s->lock);
  s->scene_built = 1;
  s->drawn_revision = scene_revision;
  s->built_group_revision = group_revision;
}
