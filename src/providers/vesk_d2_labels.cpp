// SPDX-License-Identifier: GPL-3.0-or-later
// Label slices of the "vesk-2d" frame: culling, the cache of rasterised
// labels, shelf packing into the GPU object's 2048 x 2048 glyph atlas, the
// 8x8-font fallback and one instanced draw per slice.  Render thread only,
// inside an open frame: the GPU lock is held, and the rasteriser takes the
// media lock after it (GPU lock, then media lock).  Never takes `lock`.
#include "providers/vesk_d2_labels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/vesk_gpu.h"
#include "text/vesk_text.h"

namespace {

constexpr uint64_t k_fnv_prime = 0x100000001b3ull;
constexpr uint64_t k_flag_mix = 2654435761ull;
constexpr uint32_t k_probe_mask = k_d2_label_cache_entries - 1;
constexpr int32_t k_first_records = 128;
constexpr float k_min_alpha = 0.001f;
constexpr float k_default_size = 13.0f;
constexpr float k_min_size = 4.0f;
constexpr int32_t k_min_pixel_size = 8;
// Sizes beyond this many half device pixels are held to it, so that the
// rounding stays defined for absurd sizes; nothing that large is legible.
constexpr float k_max_pixel_size = 65536.0f;
constexpr int32_t k_fallback_max_width = 2044;
constexpr int32_t k_fallback_max_block = 16;

std::atomic<d2_label_rasterizer> g_rasterizer{nullptr};

// The frame's view of one label after grouping and clipping.
struct placed {
  float x, y, font, alpha;
  bool has_clip;
  float clip[4];
  float left, right, top, bottom; // visible bounds, logical pixels
};

// One pass over a slice.
struct pass {
  d2_state *s;
  d2_label_cache *c;
  int32_t width, height;
  float scale;
  bool second;
};

d2_label_cache *cache_of(d2_state *s) noexcept {
  if (s->label_cache == nullptr)
    s->label_cache =
        static_cast<d2_label_cache *>(std::calloc(1, sizeof(d2_label_cache)));
  return s->label_cache;
}

void forget_entries(d2_label_cache *c) noexcept {
  for (d2_label_cache_entry &e : c->entries) {
    if (e.used == 0)
      continue;
    std::free(e.text);
    e.text = nullptr;
    e.used = 0;
  }
}

void draw_records(const pass &p) noexcept {
  if (p.c->label_draw_count <= 0)
    return;
  vesk_gpu_2d_draw_labels(p.s->gpu, p.width, p.height, p.scale,
                          p.c->label_draws, p.c->label_draw_count);
  p.c->draw_calls++;
  p.c->label_draw_count = 0;
}

// Resets a full atlas.  In a slice's second pass the records already made
// point at texels the reset erases, and that pass may not restart, so they
// are drawn first (the draw keeps the old texture alive).  An atlas that
// holds nothing is not reset: a reset could not make room in it.
void atlas_make_room(const pass &p) noexcept {
  d2_label_cache *c = p.c;
  if (c->atlas_entry_count == 0 && c->atlas_y == 1 && c->atlas_x == 1)
    return;
  if (p.second)
    draw_records(p);
  d2_atlas_reset(p.s);
}

// Shelf packing: where a width x height bitmap goes, making room first.
void atlas_place(const pass &p, int32_t width, int32_t height, int32_t *column,
                 int32_t *row) noexcept {
  d2_label_cache *c = p.c;
  if (c->atlas_entry_count >= k_d2_atlas_max_entries)
    atlas_make_room(p);
  if (c->atlas_x + width > k_d2_atlas_limit) {
    c->atlas_x = 1;
    c->atlas_y += c->atlas_row_height + k_d2_atlas_gap;
    c->atlas_row_height = 0;
  }
  if (height + c->atlas_y > k_d2_atlas_limit)
    atlas_make_room(p);
  *column = c->atlas_x;
  *row = c->atlas_y;
  c->atlas_x += width + k_d2_atlas_gap;
  c->atlas_row_height = std::max(c->atlas_row_height, height);
}

const d2_label_cache_entry *cache_find(const d2_label_cache *c, uint64_t key,
                                       const d2_label &l,
                                       int32_t pixel_size) noexcept {
  for (uint32_t i = 0; i < k_d2_label_cache_entries; i++) {
    const d2_label_cache_entry &e = c->entries[(key + i) & k_probe_mask];
    if (e.used == 0)
      return nullptr;
    if (e.key == key && e.pixel_size == pixel_size && e.flags == l.flags &&
        std::strcmp(e.family, l.family) == 0 &&
        std::strcmp(e.text, l.text) == 0)
      return &e;
  }
  return nullptr;
}

// The smallest box holding every texel with coverage, grown by one texel
// within the bitmap; one transparent texel when there is none.  Drawing
// the box alone changes no pixel: outside it a linear sample reads only
// transparent texels.  Fewer fragments matter on a CPU rasteriser.
void ink_box(const uint8_t *pixels, int32_t width, int32_t height,
             int32_t box[4]) noexcept {
  int32_t x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < height; y++) {
    const uint8_t *row = pixels + static_cast<size_t>(y) * width * 4;
    for (int32_t x = 0; x < width; x++)
      if (row[x * 4 + 3] != 0) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  }
  if (x1 < 0) {
    box[0] = box[1] = 0, box[2] = box[3] = 1;
    return;
  }
  x0 = std::max(x0 - 1, 0), y0 = std::max(y0 - 1, 0);
  x1 = std::min(x1 + 1, width - 1), y1 = std::min(y1 + 1, height - 1);
  box[0] = x0, box[1] = y0, box[2] = x1 - x0 + 1, box[3] = y1 - y0 + 1;
}

// Moves the box's rows to the start of `pixels`, tightly packed.  Each row
// lands at or before where it was read, so going forward is safe.
void keep_box(uint8_t *pixels, int32_t width, const int32_t box[4]) noexcept {
  const size_t row_bytes = static_cast<size_t>(box[2]) * 4;
  for (int32_t y = 0; y < box[3]; y++)
    std::memmove(pixels + y * row_bytes,
                 pixels + (static_cast<size_t>(box[1] + y) * width + box[0]) * 4,
                 row_bytes);
}

// Rasterise (or fall back), place, upload and insert.  Null when the label
// is to be skipped.
const d2_label_cache_entry *cache_add(const pass &p, uint64_t key,
                                      const d2_label &l,
                                      int32_t pixel_size) noexcept {
  d2_label_cache *c = p.c;
  uint8_t *pixels = nullptr;
  int32_t width = 0, height = 0;
  bool is_color = false;
  d2_label_rasterizer raster = g_rasterizer.load(std::memory_order_relaxed);
  if (raster == nullptr)
    raster = vesk_text_rasterize_ex;
  c->rasterize_calls++;
  if (!raster(l.text, static_cast<float>(pixel_size) * 0.5f,
              l.family[0] != '\0' ? l.family : nullptr,
              static_cast<int32_t>(l.flags), &pixels, &width, &height,
              &is_color) ||
      pixels == nullptr) {
    std::free(pixels);
    pixels = nullptr;
    is_color = false;
    if (!d2_label_fallback(l.text, pixel_size, &pixels, &width, &height))
      return nullptr;
    c->fallback_count++;
  }
  if (width < 1 || height < 1 || width > k_d2_label_max_side ||
      height > k_d2_label_max_side) {
    std::free(pixels);
    return nullptr;
  }
  int32_t box[4];
  ink_box(pixels, width, height, box);
  keep_box(pixels, width, box);
  int32_t column = 0, row = 0;
  atlas_place(p, box[2], box[3], &column, &row);
  vesk_gpu_2d_atlas_upload(p.s->gpu, column, row, box[2], box[3], pixels);
  std::free(pixels);

  d2_label_cache_entry *slot = nullptr;
  for (uint32_t i = 0; i < k_d2_label_cache_entries && slot == nullptr; i++) {
    d2_label_cache_entry &e = c->entries[(key + i) & k_probe_mask];
    if (e.used == 0)
      slot = &e;
  }
  if (slot == nullptr)
    return nullptr;
  char *text = d2_copy_text(l.text, std::strlen(l.text));
  if (text == nullptr)
    return nullptr;
  const float atlas = static_cast<float>(k_gpu_2d_atlas_size);
  *slot = {};
  slot->used = 1;
  slot->key = key;
  slot->pixel_size = pixel_size;
  slot->flags = l.flags;
  d2_set_family(slot->family, l.family,
                strnlen(l.family, k_d2_family_size - 1));
  slot->text = text;
  slot->width = width;
  slot->height = height;
  std::memcpy(slot->box, box, sizeof box);
  slot->uv[0] = static_cast<float>(column) / atlas;
  slot->uv[1] = static_cast<float>(row) / atlas;
  slot->uv[2] = static_cast<float>(box[2]) / atlas;
  slot->uv[3] = static_cast<float>(box[3]) / atlas;
  slot->is_color = is_color ? 1 : 0;
  c->atlas_entry_count++;
  return slot;
}

// Group, alpha and clip of one label; false when it cannot show.
bool place_label(const pass &p, const d2_label &l, bool use_groups,
                 placed *out) noexcept {
  if (l.text == nullptr || l.text[0] == '\0' || !(l.color[3] > k_min_alpha))
    return false;
  d2_resolved_group g = d2_identity_group();
  float alpha = l.color[3];
  const d2_state *s = p.s;
  if (use_groups && s->group_slots != nullptr && l.group_slot >= 0 &&
      l.group_slot < s->group_slot_count) {
    g = s->group_slots[l.group_slot];
    if (g.visible == 0 || !(g.opacity > k_min_alpha))
      return false;
    alpha *= g.opacity;
    if (!(alpha > k_min_alpha))
      return false;
  }
  const float W = static_cast<float>(p.width) / p.scale;
  const float H = static_cast<float>(p.height) / p.scale;
  uint8_t has_clip = 0;
  float clip[4] = {};
  if (l.clip[2] > 0.0f && l.clip[3] > 0.0f) {
    has_clip = 1;
    clip[0] = l.clip[0] * g.scale + g.x;
    clip[1] = l.clip[1] * g.scale_y + g.y;
    clip[2] = l.clip[2] * g.scale;
    clip[3] = l.clip[3] * g.scale_y;
  }
  if (g.has_clip != 0) {
    if (has_clip != 0)
      d2_intersect_clip(&has_clip, clip, g.clip);
    else {
      has_clip = 1;
      std::memcpy(clip, g.clip, sizeof clip);
    }
  }
  out->has_clip = has_clip != 0;
  if (out->has_clip) {
    if (!(clip[2] > k_min_alpha) || !(clip[3] > k_min_alpha))
      return false;
    std::memcpy(out->clip, clip, sizeof clip);
    out->left = std::max(clip[0], 0.0f);
    out->right = std::min(clip[0] + clip[2], W);
    out->top = std::max(clip[1], 0.0f);
    out->bottom = std::min(clip[1] + clip[3], H);
    if (!(out->left < out->right) || !(out->top < out->bottom))
      return false;
  } else {
    std::memset(out->clip, 0, sizeof out->clip);
    out->left = 0.0f, out->right = W, out->top = 0.0f, out->bottom = H;
  }
  float font = l.size > k_min_size ? l.size : k_default_size;
  // Text is never stretched: under a group scaled apart the size follows
  // the smaller scale, so a label grows no more than its content does
  // either way (a plot zoomed along x alone keeps its labels' size).
  out->font = font * d2_least_scale(&g);
  out->x = l.x * g.scale + g.x;
  out->y = l.y * g.scale_y + g.y;
  out->alpha = alpha;
  // A label with no finite place or size can show nowhere.
  return std::isfinite(out->font) && std::isfinite(out->x) &&
         std::isfinite(out->y);
}

// The cull by estimated extent, before any hashing or rasterising.
bool may_show(const placed &q, int32_t align) noexcept {
  const float e = 2.5f * q.font + 16.0f;
  const int32_t h = align & 0xF, v = (align >> 4) & 0xF;
  float top = q.y - e, bottom = q.y + e;
  if (v == 0)
    top = q.y;
  else if (v == 2)
    bottom = q.y;
  if (bottom < q.top || top > q.bottom)
    return false;
  if (h == 0 && q.x > q.right)
    return false;
  if (h == 2 && q.x < q.left)
    return false;
  return true;
}

// Appends the label's record; false when the array cannot grow.
bool add_record(const pass &p, const placed &q, const d2_label &l,
                const d2_label_cache_entry &e) noexcept {
  d2_label_cache *c = p.c;
  float w = static_cast<float>(e.width) / p.scale;
  float h = static_cast<float>(e.height) / p.scale;
  const int32_t ha = l.align & 0xF, va = (l.align >> 4) & 0xF;
  float left = ha == 1 ? q.x - w / 2 : ha == 2 ? q.x - w : q.x;
  float top = va == 1 ? q.y - h / 2 : va == 2 ? q.y - h : q.y;
  // The bitmap is aligned whole; its kept box is what is drawn.
  left += static_cast<float>(e.box[0]) / p.scale;
  top += static_cast<float>(e.box[1]) / p.scale;
  w = static_cast<float>(e.box[2]) / p.scale;
  h = static_cast<float>(e.box[3]) / p.scale;
  if (left > q.right || left + w < q.left || top > q.bottom || top + h < q.top)
    return true;
  if (c->label_draw_count == c->label_draw_capacity) {
    int64_t grown = c->label_draw_capacity > 0
                        ? int64_t{c->label_draw_capacity} * 2
                        : k_first_records;
    if (grown > INT32_MAX / k_gpu_2d_label_floats)
      return false;
    void *more =
        std::realloc(c->label_draws, static_cast<size_t>(grown) *
                                         k_gpu_2d_label_floats * sizeof(float));
    if (more == nullptr)
      return false;
    c->label_draws = static_cast<float *>(more);
    c->label_draw_capacity = static_cast<int32_t>(grown);
  }
  float *r = c->label_draws +
             static_cast<size_t>(c->label_draw_count++) * k_gpu_2d_label_floats;
  const float rec[k_gpu_2d_label_floats] = {left,
                                            top,
                                            w,
                                            h,
                                            e.uv[0],
                                            e.uv[1],
                                            e.is_color != 0 ? -e.uv[2]
                                                            : e.uv[2],
                                            e.uv[3],
                                            l.color[0],
                                            l.color[1],
                                            l.color[2],
                                            q.alpha,
                                            q.clip[0],
                                            q.clip[1],
                                            q.clip[2],
                                            q.clip[3]};
  std::memcpy(r, rec, sizeof rec);
  return true;
}

// One pass; false when the atlas was reset during a first pass, so that
// the slice must be built again.
bool run_pass(const pass &p, const d2_label *labels, int32_t start,
              int32_t count, bool use_groups) noexcept {
  d2_label_cache *c = p.c;
  const uint64_t generation = c->atlas_generation;
  c->label_draw_count = 0;
  for (int32_t i = start; i < start + count; i++) {
    const d2_label &l = labels[i];
    placed q;
    if (!place_label(p, l, use_groups, &q) || !may_show(q, l.align) ||
        p.s->gpu == nullptr)
      continue;
    if (c->atlas_x == 0)
      c->atlas_x = c->atlas_y = 1;
    float half = std::min(q.font * p.scale * 2.0f, k_max_pixel_size);
    int32_t pixel_size =
        std::max(static_cast<int32_t>(std::lroundf(half)), k_min_pixel_size);
    uint64_t key = d2_label_key(l.text, l.family, pixel_size, l.flags);
    const d2_label_cache_entry *e = cache_find(c, key, l, pixel_size);
    if (e == nullptr)
      e = cache_add(p, key, l, pixel_size);
    if (!p.second && c->atlas_generation != generation)
      return false;
    if (e != nullptr && !add_record(p, q, l, *e))
      break;
  }
  return true;
}

} // namespace

void d2_set_label_rasterizer(d2_label_rasterizer rasterizer) noexcept {
  g_rasterizer.store(rasterizer, std::memory_order_relaxed);
}

uint64_t d2_label_key(const char *text, const char *family, int32_t pixel_size,
                      uint32_t flags) noexcept {
  uint64_t k = k_d2_fnv_basis;
  for (const char *b = text; *b != '\0'; b++)
    k = (k ^ static_cast<uint8_t>(*b)) * k_fnv_prime;
  k = (k ^ 0xFFu) * k_fnv_prime;
  for (int32_t i = 0; i < k_d2_family_size && family[i] != '\0'; i++)
    k = (k ^ static_cast<uint8_t>(family[i])) * k_fnv_prime;
  uint64_t p = static_cast<uint64_t>(static_cast<int64_t>(pixel_size));
  return ((k ^ p) * k_fnv_prime) ^ (static_cast<uint64_t>(flags) * k_flag_mix);
}

bool d2_label_fallback(const char *text, int32_t pixel_size, uint8_t **pixels,
                       int32_t *width, int32_t *height) noexcept {
  size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length == 0)
    return false;
  const int32_t b = static_cast<int32_t>(
      std::clamp(std::lroundf(static_cast<float>(pixel_size) * 0.5f * 0.125f),
                 1L, static_cast<long>(k_fallback_max_block)));
  const int32_t cell = 8 * b;
  const int32_t w = static_cast<int32_t>(std::min<uint64_t>(
      static_cast<uint64_t>(cell) * length, k_fallback_max_width));
  const int32_t h = cell;
  auto *block =
      static_cast<uint8_t *>(std::calloc(static_cast<size_t>(w) * h, 4));
  if (block == nullptr)
    return false;
  for (size_t i = 0; i < length && static_cast<int64_t>(i) * cell < w; i++) {
    uint8_t ch = static_cast<uint8_t>(text[i]);
    const uint8_t *glyph =
        &k_font8x8[((ch >= 32 && ch <= 126) ? ch - 32 : '?' - 32) * 8];
    const int32_t x0 = static_cast<int32_t>(i) * cell;
    for (int32_t gy = 0; gy < 8; gy++)
      for (int32_t gx = 0; gx < 8; gx++) {
        if ((glyph[gy] & (0x80 >> gx)) == 0)
          continue;
        for (int32_t y = gy * b; y < gy * b + b; y++)
          for (int32_t x = x0 + gx * b; x < x0 + gx * b + b && x < w; x++)
            std::memset(block + (static_cast<size_t>(y) * w + x) * 4, 255, 4);
      }
  }
  *pixels = block;
  *width = w;
  *height = h;
  return true;
}

void d2_atlas_reset(d2_state *s) noexcept {
  d2_label_cache *c = s != nullptr ? s->label_cache : nullptr;
  if (c == nullptr)
    return;
  forget_entries(c);
  c->atlas_generation++;
  c->atlas_x = 1;
  c->atlas_y = 1;
  c->atlas_row_height = 0;
  c->atlas_entry_count = 0;
  vesk_gpu_2d_atlas_reset(s->gpu);
}

void d2_draw_labels_slice(d2_state *s, int32_t width, int32_t height,
                          float scale, d2_label *labels, int32_t start,
                          int32_t count, bool use_groups) noexcept {
  if (s == nullptr || labels == nullptr || start < 0 || count <= 0 ||
      width <= 0 || height <= 0 || !(scale > 0.0f) || !std::isfinite(scale))
    return;
  d2_label_cache *c = cache_of(s);
  if (c == nullptr)
    return;
  pass p = {s, c, width, height, scale, false};
  if (!run_pass(p, labels, start, count, use_groups)) {
    p.second = true;
    run_pass(p, labels, start, count, use_groups);
  }
  draw_records(p);
}

void d2_label_cache_free(d2_state *s) noexcept {
  if (s == nullptr || s->label_cache == nullptr)
    return;
  d2_atlas_reset(s);
  std::free(s->label_cache->label_draws);
  std::free(s->label_cache);
  s->label_cache = nullptr;
}
