// SPDX-License-Identifier: GPL-3.0-or-later
// Scene operations 12 to 21 of "scene-apply": marker sets, polylines, point
// ranges, group updates that keep the fields they do not name, deleting a
// group with its contents, compact circles, images from raw pixels, and
// marker sets, polylines and point ranges whose coordinates are float32
// bytes in the string pool.  The stream runner (vesk_d2_streams.cpp)
// bounds-checks the whole operation, its floats and its first string pair;
// each operation here checks its other pairs and runs its own checks before
// it changes anything.  Called under the state's `lock`.

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "providers/vesk_d2.h"

namespace {

constexpr uint8_t k_op_markers = 12;
constexpr uint8_t k_op_polyline = 13;
constexpr uint8_t k_op_points = 14;
constexpr uint8_t k_op_update_group = 15;
constexpr uint8_t k_op_delete_contents = 16;
constexpr uint8_t k_op_circle = 17;
constexpr uint8_t k_op_raw_image = 18;
constexpr uint8_t k_op_markers_bytes = 19;
constexpr uint8_t k_op_polyline_bytes = 20;
constexpr uint8_t k_op_points_bytes = 21;

// Coordinates in the string pool are copied as they are.
static_assert(std::endian::native == std::endian::little);

// Operation 15's mask bits.
constexpr uint32_t k_group_parent = 1u << 0;
constexpr uint32_t k_group_layer = 1u << 1;
constexpr uint32_t k_group_visible = 1u << 2;
constexpr uint32_t k_group_translate = 1u << 3;
constexpr uint32_t k_group_scale = 1u << 4;
constexpr uint32_t k_group_opacity = 1u << 5;
constexpr uint32_t k_group_clip = 1u << 6;
constexpr uint32_t k_group_keep_strokes = 1u << 7;
// Operation 15's flags.
constexpr uint32_t k_group_flag_visible = 1u << 0;
constexpr uint32_t k_group_flag_keep_strokes = 1u << 1;

constexpr int32_t k_image_floats = 10;
static_assert(offsetof(d2_image, opacity) == 5 * sizeof(float));

const char k_colours_short[] = "scene-apply marker colours too short";
const char k_raw_too_small[] = "scene-apply raw RGBA buffer too small";
const char k_range_out[] = "scene-apply point range out of bounds";
const char k_strings_out[] = "scene-apply string offset out of bounds";
const char k_bytes_ragged[] = "scene-apply float bytes not a multiple of 4";
const char k_bytes_short[] = "scene-apply float bytes too short";

float group_scale(float v) noexcept { return v > k_d2_min_group_scale ? v : 1.0f; }

// `from` may be the string pool, so it is read as bytes.
float *copy_floats(const void *from, uint64_t count) noexcept {
  auto *copy = static_cast<float *>(std::malloc(count > 0 ? count * sizeof(float) : 1));
  if (copy != nullptr && count > 0)
    std::memcpy(copy, from, count * sizeof(float));
  return copy;
}

// The owned arrays of a points body, made before the item is touched so
// that a copy that fails drops the whole operation.
bool copy_points(d2_points *p, const void *x, const void *y, const void *sizes,
                 const uint8_t *colours) noexcept {
  uint64_t n = static_cast<uint64_t>(p->count);
  p->x = copy_floats(x, n);
  p->y = copy_floats(y, n);
  p->sizes = sizes != nullptr ? copy_floats(sizes, n) : nullptr;
  p->colors = nullptr;
  if (colours != nullptr) {
    p->colors = static_cast<uint32_t *>(std::malloc(n > 0 ? n * 4 : 1));
    for (uint64_t i = 0; p->colors != nullptr && i < n; i++)
      p->colors[i] = d2_u32_at(colours, static_cast<uint32_t>(i * 4));
  }
  if (p->x != nullptr && p->y != nullptr && (sizes == nullptr || p->sizes != nullptr) &&
      (colours == nullptr || p->colors != nullptr))
    return true;
  d2_points_free(p);
  return false;
}

void set_colour(float out[4], uint32_t packed, bool on) noexcept {
  for (int32_t c = 0; c < 4; c++)
    out[c] = on ? d2_rgba8(packed, c) : 0.0f;
}

// Where a points item's arrays are read: the float pool, or float32 bytes
// in the string pool (sizes null when the item has none).
struct point_arrays {
  const void *x, *y, *sizes;
  const float *clip;
};

// The arrays in the float pool after the two leading floats of `f`.
point_arrays pooled_arrays(const float *f, uint64_t n, bool sizes) noexcept {
  const float *x = f + 2;
  return {x, x + n, sizes ? x + 2 * n : nullptr, x + 2 * n + (sizes ? n : 0)};
}

// The `pairs` string pairs from `field` on, each in the pool; the first
// `used` must hold n float32 values.  Null when they do, else the message.
const char *byte_arrays(const uint8_t *op, uint32_t field, int pairs, int used, uint64_t n,
                        const uint8_t *pool, size_t pool_length,
                        const uint8_t *out[]) noexcept {
  for (int i = 0; i < pairs; i++) {
    uint64_t offset = d2_u32_at(op, field + 8 * i), length = d2_u32_at(op, field + 8 * i + 4);
    if (offset + length > pool_length)
      return k_strings_out;
    out[i] = pool + offset;
  }
  for (int i = 0; i < used; i++) {
    uint64_t length = d2_u32_at(op, field + 8 * i + 4);
    if (length % 4 != 0)
      return k_bytes_ragged;
    if (length < n * 4)
      return k_bytes_short;
  }
  return nullptr;
}

// Store a marker set or polyline: a patch of all its points when its row
// can be rewritten and the count stays, else a rebuild.
void store_points(d2_state *s, d2_changes *changes, const d2_item_op &op,
                  const d2_points &body) noexcept {
  const d2_item *old = d2_item_find(s, op.id);
  bool same_count =
      old != nullptr && old->kind == op.kind && d2_item_points(s, old)->count == body.count;
  bool patch = false;
  d2_item *item = d2_store_begin(s, changes, op, same_count, &patch);
  if (item == nullptr) {
    d2_points dropped = body;
    d2_points_free(&dropped);
    return;
  }
  *d2_item_points(s, item) = body;
  d2_store_end(s, changes, item, patch);
}

const char *op_markers(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f,
                       const point_arrays &arrays, const uint8_t *bytes, size_t length) noexcept {
  uint32_t flags = d2_u32_at(op, 21);
  uint64_t n = d2_u32_at(op, 25);
  bool colours = (flags & D2_MARKERS_COLORS) != 0;
  if (colours && length < n * 4)
    return k_colours_short;
  if (n > static_cast<uint64_t>(INT32_MAX))
    return nullptr;
  d2_points p = {};
  p.count = static_cast<int32_t>(n);
  p.shape = d2_u32_at(op, 17);
  p.flags = colours ? flags | D2_MARKERS_FILL : flags;
  p.size = f[0];
  p.width = f[1];
  set_colour(p.fill, d2_u32_at(op, 29), (flags & D2_MARKERS_FILL) != 0);
  set_colour(p.stroke, d2_u32_at(op, 33), (flags & D2_MARKERS_STROKE) != 0);
  if ((flags & D2_MARKERS_CLIP) != 0)
    std::memcpy(p.clip, arrays.clip, sizeof p.clip);
  if (copy_points(&p, arrays.x, arrays.y, arrays.sizes, colours ? bytes : nullptr))
    store_points(s, changes, d2_item_header(op, D2_KIND_MARKERS), p);
  return nullptr;
}

void op_polyline(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f,
                 const point_arrays &arrays) noexcept {
  uint32_t flags = d2_u32_at(op, 17);
  uint64_t n = d2_u32_at(op, 21);
  if (n > static_cast<uint64_t>(INT32_MAX))
    return;
  d2_points p = {};
  p.count = static_cast<int32_t>(n);
  p.flags = flags;
  p.width = f[0];
  p.baseline = f[1];
  set_colour(p.stroke, d2_u32_at(op, 25), true);
  set_colour(p.fill, d2_u32_at(op, 29), true);
  if ((flags & D2_POLYLINE_CLIP) != 0)
    std::memcpy(p.clip, arrays.clip, sizeof p.clip);
  if (copy_points(&p, arrays.x, arrays.y, nullptr, nullptr))
    store_points(s, changes, d2_item_header(op, D2_KIND_POLYLINE), p);
}

const char *op_points(d2_state *s, d2_changes *changes, const uint8_t *op, const void *x,
                      const void *y) noexcept {
  d2_item *item = d2_item_find(s, d2_u32_at(op, 1));
  if (item == nullptr || (item->kind != D2_KIND_MARKERS && item->kind != D2_KIND_POLYLINE))
    return nullptr;
  uint64_t start = d2_u32_at(op, 5), count = d2_u32_at(op, 9);
  d2_points &p = *d2_item_points(s, item);
  if (start + count > static_cast<uint64_t>(p.count))
    return k_range_out;
  if (count == 0)
    return nullptr;
  std::memcpy(p.x + start, x, count * sizeof(float));
  std::memcpy(p.y + start, y, count * sizeof(float));
  if (d2_can_patch_item(s, item, changes->rebuild || s->carried_rebuild != 0, item->kind,
                        item->group, item->layer, item->order)) {
    d2_record_point_patch(s, item, static_cast<int32_t>(start), static_cast<int32_t>(count));
    changes->patched = true;
  } else {
    changes->rebuild = true;
    s->patch_count = 0;
  }
  return nullptr;
}

void op_update_group(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f) noexcept {
  uint32_t id = d2_u32_at(op, 1);
  if (id == 0)
    return;
  uint32_t mask = d2_u32_at(op, 5), flags = d2_u32_at(op, 17);
  d2_group *group = d2_group_find(s, id);
  if (group == nullptr) {
    group = d2_group_insert(s, id);
    if (group == nullptr)
      return;
    changes->rebuild = true;
  }
  d2_group before = *group;
  if ((mask & k_group_parent) != 0)
    group->parent = d2_u32_at(op, 9);
  if ((mask & k_group_layer) != 0)
    group->layer = d2_i32_at(op, 13);
  if ((mask & k_group_visible) != 0)
    group->visible = (flags & k_group_flag_visible) != 0 ? 1 : 0;
  if ((mask & k_group_keep_strokes) != 0)
    group->keep_strokes = (flags & k_group_flag_keep_strokes) != 0 ? 1 : 0;
  if ((mask & k_group_translate) != 0) {
    group->x = f[0];
    group->y = f[1];
    f += 2;
  }
  if ((mask & k_group_scale) != 0) {
    group->scale = group_scale(f[0]);
    group->scale_y = group_scale(f[1]);
    f += 2;
  }
  if ((mask & k_group_opacity) != 0)
    group->opacity = *f++;
  if ((mask & k_group_clip) != 0)
    std::memcpy(group->clip, f, sizeof group->clip);
  if (group->parent != before.parent || group->layer != before.layer ||
      group->visible != before.visible)
    changes->rebuild = true;
  changes->groups_changed = true;
}

void op_circle(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f) noexcept {
  uint32_t flags = d2_u32_at(op, 17);
  d2_cmd cmd = {};
  cmd.f[D2_SLOT_KIND] = D2_SHAPE_CIRCLE;
  cmd.f[D2_SLOT_X] = f[0];
  cmd.f[D2_SLOT_Y] = f[1];
  cmd.f[D2_SLOT_RADIUS] = f[2];
  size_t next = 3;
  if ((flags & k_d2_shape_stroke_width) != 0)
    cmd.f[D2_SLOT_LINE_WIDTH] = f[next++];
  set_colour(&cmd.f[D2_SLOT_FILL], d2_u32_at(op, 21), (flags & k_d2_shape_fill) != 0);
  set_colour(&cmd.f[D2_SLOT_STROKE], d2_u32_at(op, 25), (flags & k_d2_shape_stroke) != 0);
  if ((flags & k_d2_shape_clip) != 0)
    std::memcpy(&cmd.f[D2_SLOT_CLIP], f + next, 4 * sizeof(float));
  bool patch = false;
  d2_item *item = d2_store_begin(s, changes, d2_item_header(op, D2_KIND_SHAPE), true, &patch);
  if (item == nullptr)
    return;
  *d2_item_shape(s, item) = cmd;
  d2_store_end(s, changes, item, patch);
}

const char *op_raw_image(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f,
                         const uint8_t *bytes, size_t length) noexcept {
  d2_image image = {};
  image.raw = 1;
  int32_t width = d2_i32_at(op, 21), height = d2_i32_at(op, 25);
  if (width > 0 && height > 0) {
    // Both sides are below 2^31, so the product fits in 64 unsigned bits.
    uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    if (length < needed)
      return k_raw_too_small;
    image.pixel_width = width;
    image.pixel_height = height;
    image.pixels = d2_copy_pixels(bytes, width, height);
    if (image.pixels == nullptr)
      return nullptr;
    image.key = d2_raw_image_key(image.pixels, width, height);
  }
  std::memcpy(&image.x, f, 6 * sizeof(float)); // x, y, w, h, radius, opacity
  std::memcpy(image.clip, f + 6, sizeof image.clip);
  bool patch = false;
  d2_item *item = d2_store_begin(s, changes, d2_item_header(op, D2_KIND_IMAGE), true, &patch);
  if (item == nullptr) {
    std::free(image.pixels);
    return nullptr;
  }
  *d2_item_image(s, item) = image;
  d2_store_end(s, changes, item, patch);
  return nullptr;
}

// Operations 19 to 21: 12, 13 and 14 with x, y (and sizes) read from
// string pairs at 49, 37 and 13 (markers check x, y, sizes; the others
// x, y), each of at least n float32 values.
const char *op_from_bytes(d2_state *s, d2_changes *changes, uint8_t opcode, const uint8_t *op,
                          const float *f, const uint8_t *bytes, size_t length,
                          const uint8_t *pool, size_t pool_length) noexcept {
  const uint8_t *a[3] = {};
  if (opcode == k_op_markers_bytes) {
    bool sizes = (d2_u32_at(op, 21) & D2_MARKERS_SIZES) != 0;
    const char *message =
        byte_arrays(op, 49, 3, sizes ? 3 : 2, d2_u32_at(op, 25), pool, pool_length, a);
    if (message != nullptr)
      return message;
    return op_markers(s, changes, op, f, {a[0], a[1], sizes ? a[2] : nullptr, f + 2}, bytes,
                      length);
  }
  bool line = opcode == k_op_polyline_bytes;
  const char *message = byte_arrays(op, line ? 37 : 13, 2, 2, d2_u32_at(op, line ? 21 : 9),
                                    pool, pool_length, a);
  if (message != nullptr)
    return message;
  if (!line)
    return op_points(s, changes, op, a[0], a[1]);
  op_polyline(s, changes, op, f, {a[0], a[1], nullptr, f + 2});
  return nullptr;
}

} // namespace

d2_item_op d2_item_header(const uint8_t *op, int32_t kind) noexcept {
  return {d2_u32_at(op, 1), d2_u32_at(op, 5), d2_i32_at(op, 9), d2_u32_at(op, 13), kind};
}

uint8_t *d2_copy_pixels(const uint8_t *pixels, int32_t width, int32_t height) noexcept {
  if (pixels == nullptr || width <= 0 || height <= 0)
    return nullptr;
  size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto *copy = static_cast<uint8_t *>(std::malloc(n));
  if (copy != nullptr)
    std::memcpy(copy, pixels, n);
  return copy;
}

uint32_t d2_more_float_field(uint8_t opcode) noexcept {
  switch (opcode) {
  case k_op_markers:
    return 37;
  case k_op_polyline:
    return 33;
  case k_op_points:
    return 13;
  case k_op_update_group:
    return 21;
  case k_op_circle:
    return 29;
  case k_op_raw_image:
    return 17;
  case k_op_markers_bytes:
    return 37;
  case k_op_polyline_bytes:
    return 33;
  default:
    return 0;
  }
}

uint64_t d2_more_float_count(uint8_t opcode, const uint8_t *op) noexcept {
  switch (opcode) {
  case k_op_markers: {
    uint32_t flags = d2_u32_at(op, 21);
    uint64_t n = d2_u32_at(op, 25);
    return 2 + 2 * n + ((flags & D2_MARKERS_SIZES) != 0 ? n : 0) +
           ((flags & D2_MARKERS_CLIP) != 0 ? 4 : 0);
  }
  case k_op_polyline:
    return 2 + 2 * uint64_t{d2_u32_at(op, 21)} +
           ((d2_u32_at(op, 17) & D2_POLYLINE_CLIP) != 0 ? 4 : 0);
  case k_op_points:
    return 2 * uint64_t{d2_u32_at(op, 9)};
  case k_op_update_group: {
    uint32_t mask = d2_u32_at(op, 5);
    return ((mask & k_group_translate) != 0 ? 2 : 0) + ((mask & k_group_scale) != 0 ? 2 : 0) +
           ((mask & k_group_opacity) != 0 ? 1 : 0) + ((mask & k_group_clip) != 0 ? 4 : 0);
  }
  case k_op_circle: {
    uint32_t flags = d2_u32_at(op, 17);
    return 3 + ((flags & k_d2_shape_stroke_width) != 0 ? 1 : 0) +
           ((flags & k_d2_shape_clip) != 0 ? 4 : 0);
  }
  case k_op_raw_image:
    return k_image_floats;
  case k_op_markers_bytes:
    return 2 + ((d2_u32_at(op, 21) & D2_MARKERS_CLIP) != 0 ? 4 : 0);
  case k_op_polyline_bytes:
    return 2 + ((d2_u32_at(op, 17) & D2_POLYLINE_CLIP) != 0 ? 4 : 0);
  default:
    return 0;
  }
}

uint32_t d2_more_string_field(uint8_t opcode) noexcept {
  if (opcode == k_op_markers || opcode == k_op_markers_bytes)
    return 41;
  if (opcode == k_op_raw_image)
    return 29;
  return 0;
}

const char *d2_more_op(d2_state *s, d2_changes *changes, uint8_t opcode, const uint8_t *op,
                       const float *f, const uint8_t *bytes, size_t length, const uint8_t *pool,
                       size_t pool_length) noexcept {
  switch (opcode) {
  case k_op_markers: {
    bool sizes = (d2_u32_at(op, 21) & D2_MARKERS_SIZES) != 0;
    return op_markers(s, changes, op, f, pooled_arrays(f, d2_u32_at(op, 25), sizes), bytes,
                      length);
  }
  case k_op_polyline:
    op_polyline(s, changes, op, f, pooled_arrays(f, d2_u32_at(op, 21), false));
    return nullptr;
  case k_op_points:
    return op_points(s, changes, op, f, f + d2_u32_at(op, 9));
  case k_op_markers_bytes:
  case k_op_polyline_bytes:
  case k_op_points_bytes:
    return op_from_bytes(s, changes, opcode, op, f, bytes, length, pool, pool_length);
  case k_op_update_group:
    op_update_group(s, changes, op, f);
    return nullptr;
  case k_op_delete_contents:
    d2_group_delete_contents(s, d2_u32_at(op, 1));
    changes->rebuild = true;
    changes->groups_changed = true;
    s->patch_count = 0;
    return nullptr;
  case k_op_circle:
    op_circle(s, changes, op, f);
    return nullptr;
  case k_op_raw_image:
    return op_raw_image(s, changes, op, f, bytes, length);
  default:
    return nullptr;
  }
}
