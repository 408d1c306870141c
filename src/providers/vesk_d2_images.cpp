// SPDX-License-Identifier: GPL-3.0-or-later
// Image slices of the "vesk-2d" frame and the image cache behind them.
// Render thread only, inside an open frame: the GPU lock is held, and the
// decoder takes the media lock under it (order: GPU lock, then media lock).
// The records drawn are the frame's own copies, so the provider lock is
// never taken here.
#include "providers/vesk_d2_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/vesk_gpu.h"
#include "text/vesk_text.h"

namespace {

constexpr float k_min_opacity = 0.001f;
constexpr float k_min_clip = 0.001f;

// Where one image lands in surface logical pixels.
struct d2_placement {
  float rect[4];
  float factor; // applied to the corner radius: the group's smaller scale
  float opacity;
  uint8_t has_clip;
  float clip[4];
};

bool finite4(const float v[4]) noexcept {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
         std::isfinite(v[3]);
}

// Applies the image's group and clip and culls it against the visible part
// of the target (logical size W x H).  False when nothing of it can show.
bool place(const d2_state *s, const d2_image &im, float W, float H, bool use_groups,
           d2_placement *p) noexcept {
  if (!(im.w > 0.0f) || !(im.h > 0.0f) || !(im.opacity > k_min_opacity))
    return false;
  d2_resolved_group g = d2_identity_group();
  bool grouped = use_groups && s->group_slots != nullptr && im.group_slot >= 0 &&
                 im.group_slot < s->group_slot_count;
  p->opacity = im.opacity;
  if (grouped) {
    g = s->group_slots[im.group_slot];
    if (g.visible == 0 || !(g.opacity > k_min_opacity))
      return false;
    p->opacity *= g.opacity;
    if (!(p->opacity > k_min_opacity))
      return false;
  }
  // The image program takes 0 to 1; the group multiplies first, so an
  // opacity of 2 in a group at 0.5 is fully opaque.
  p->opacity = std::min(p->opacity, 1.0f);
  float sx = grouped ? g.scale : 1.0f, sy = grouped ? g.scale_y : 1.0f;
  float gx = grouped ? g.x : 0.0f, gy = grouped ? g.y : 0.0f;
  // The image program rounds corners with circles; a group scaled apart
  // would make them ellipses, so they keep to the smaller scale and stay
  // inside the stretched rectangle's corners.
  p->factor = grouped ? d2_least_scale(&g) : 1.0f;
  p->rect[0] = im.x * sx + gx;
  p->rect[1] = im.y * sy + gy;
  p->rect[2] = im.w * sx;
  p->rect[3] = im.h * sy;
  if (!finite4(p->rect))
    return false;

  p->has_clip = 0;
  std::memset(p->clip, 0, sizeof p->clip);
  if (im.clip[2] > 0.0f && im.clip[3] > 0.0f) {
    p->clip[0] = im.clip[0] * sx + gx;
    p->clip[1] = im.clip[1] * sy + gy;
    p->clip[2] = im.clip[2] * sx;
    p->clip[3] = im.clip[3] * sy;
    p->has_clip = 1;
  }
  if (grouped && g.has_clip != 0)
    d2_intersect_clip(&p->has_clip, p->clip, g.clip);

  float left = 0.0f, right = W, top = 0.0f, bottom = H;
  if (p->has_clip != 0) {
    if (!(p->clip[2] > k_min_clip) || !(p->clip[3] > k_min_clip))
      return false;
    left = p->clip[0] > 0.0f ? p->clip[0] : 0.0f;
    right = p->clip[0] + p->clip[2] < W ? p->clip[0] + p->clip[2] : W;
    top = p->clip[1] > 0.0f ? p->clip[1] : 0.0f;
    bottom = p->clip[1] + p->clip[3] < H ? p->clip[1] + p->clip[3] : H;
    if (!(left < right) || !(top < bottom))
      return false;
  }
  return !(left > p->rect[0] + p->rect[2] || p->rect[0] > right ||
           top > p->rect[1] + p->rect[3] || p->rect[1] > bottom);
}

bool entry_matches(const d2_image_cache_entry &e, const d2_image &im) noexcept {
  if (e.used == 0 || e.raw != im.raw || e.key != im.key)
    return false;
  if (im.raw != 0)
    return e.width == im.pixel_width && e.height == im.pixel_height;
  return e.source != nullptr && std::strcmp(e.source, im.source) == 0;
}

// The first free entry, else the least recently used (lowest index among
// equals).
int32_t victim(const d2_image_cache *c) noexcept {
  int32_t oldest = 0;
  for (int32_t i = 0; i < k_d2_image_cache_entries; i++) {
    if (c->entries[i].used == 0)
      return i;
    if (c->entries[i].last_used < c->entries[oldest].last_used)
      oldest = i;
  }
  return oldest;
}

void release_entry(d2_image_cache_entry *e, vesk_gpu_2d *gpu) noexcept {
  if (e->handle != 0)
    vesk_gpu_2d_img_destroy(gpu, e->handle);
  std::free(e->source);
  *e = {};
}

// The cache entry holding the image's texture, loaded and uploaded on a
// miss; null when the image has no usable source or cannot be made.
// Failures leave no trace, so a broken file is decoded again next time.
const d2_image_cache_entry *lookup(d2_state *s, d2_image_cache *c,
                                   const d2_image &im) noexcept {
  if (im.raw != 0 ? im.pixels == nullptr || im.pixel_width <= 0 || im.pixel_height <= 0
                  : im.source == nullptr || im.source[0] == '\0')
    return nullptr;
  c->clock++;
  for (d2_image_cache_entry &e : c->entries) {
    if (entry_matches(e, im)) {
      e.last_used = c->clock;
      return &e;
    }
  }
  d2_image_cache_entry *e = &c->entries[victim(c)];
  uint8_t *pixels = im.pixels;
  int32_t width = im.pixel_width, height = im.pixel_height;
  if (im.raw == 0) {
    c->file_loads++;
    pixels = nullptr;
    if (!vesk_image_load_file(im.source, &pixels, &width, &height))
      return nullptr;
  }
  // The old texture goes before the new one is made, so a full GPU object
  // can still take the replacement.
  if (e->used != 0)
    release_entry(e, s->gpu);
  int32_t handle = vesk_gpu_2d_img_create(s->gpu, width, height, pixels);
  if (im.raw == 0)
    std::free(pixels);
  if (handle == 0)
    return nullptr;
  e->used = 1;
  e->raw = im.raw;
  e->key = im.key;
  e->width = width;
  e->height = height;
  e->handle = handle;
  e->last_used = c->clock;
  // Without memory for the copy the entry can never be hit again and
  // simply ages out.
  if (im.raw == 0)
    e->source = d2_copy_text(im.source, std::strlen(im.source));
  return e;
}

} // namespace

void d2_draw_images_slice(d2_state *s, int32_t width, int32_t height, float scale,
                          d2_image *images, int32_t first, int32_t count,
                          bool use_groups) noexcept {
  if (s == nullptr || images == nullptr || first < 0 || count <= 0 || !(scale > 0.0f))
    return;
  float W = static_cast<float>(width) / scale, H = static_cast<float>(height) / scale;
  for (int32_t n = 0; n < count; n++) {
    const d2_image &im = images[first + n];
    d2_placement p;
    if (!place(s, im, W, H, use_groups, &p) || s->gpu == nullptr)
      continue;
    if (s->image_cache == nullptr) {
      s->image_cache = static_cast<d2_image_cache *>(std::calloc(1, sizeof(d2_image_cache)));
      if (s->image_cache == nullptr)
        return;
    }
    d2_image_cache *c = s->image_cache;
    const d2_image_cache_entry *e = lookup(s, c, im);
    if (e == nullptr)
      continue;
    float radius = im.radius > 0.0f ? im.radius * p.factor : 0.0f;
    vesk_gpu_2d_draw_image(s->gpu, e->handle, width, height, scale, p.rect, radius,
                           p.opacity, p.clip);
    c->draws++;
  }
}

// Textures go with the GPU object; only the paths are the cache's to free.
void d2_image_cache_free(d2_state *s) noexcept {
  if (s == nullptr || s->image_cache == nullptr)
    return;
  for (d2_image_cache_entry &e : s->image_cache->entries)
    std::free(e.source);
  std::free(s->image_cache);
  s->image_cache = nullptr;
}
