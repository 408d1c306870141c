// SPDX-License-Identifier: GPL-3.0-or-later
// The two byte streams of "vesk-2d": "scene-apply", which edits the
// retained scene under `lock` one operation at a time, and "submit-frame",
// which builds whole committed lists outside the lock and swaps them in.
// Every operand is bounds-checked before the operation touches anything.

#include <cstdlib>
#include <cstring>

#include "providers/vesk_d2.h"

namespace {

constexpr uint8_t k_op_clear = 1;
constexpr uint8_t k_op_background = 2;
constexpr uint8_t k_op_set_group = 3;
constexpr uint8_t k_op_delete_group = 4;
constexpr uint8_t k_op_shape = 5;
constexpr uint8_t k_op_text = 6;
constexpr uint8_t k_op_image = 7;
constexpr uint8_t k_op_delete_item = 8;
constexpr uint8_t k_op_rect = 9;
constexpr uint8_t k_op_shadow = 10;
constexpr uint8_t k_op_compact_text = 11;
// Size in bytes of each scene operation, by opcode.
constexpr uint32_t k_scene_op_size[] = {0,  1,  5,  21, 5,  21, 45, 29, 5,  33, 25,
                                        49, 49, 37, 17, 25, 5,  33, 37, 73, 53, 29};
static_assert(sizeof k_scene_op_size / sizeof k_scene_op_size[0] == k_d2_last_more_op + 1);

constexpr uint8_t k_meta_label = 1;
constexpr uint8_t k_meta_image = 2;
constexpr uint32_t k_meta_label_size = 33;
constexpr uint32_t k_meta_image_size = 17;
constexpr int32_t k_first_labels = 32;
constexpr int32_t k_first_images = 16;

constexpr uint32_t k_rect_radius = 0x20;
constexpr uint32_t k_text_clip = 1u << 24;
constexpr uint32_t k_meta_image_clip = 0x01;

const char k_scene_usage[] = "scene-apply requires (ops-bytes float-vec strings-bytes)";
const char k_scene_truncated[] = "Truncated scene-apply opcode stream";
const char k_scene_floats[] = "scene-apply float offset out of bounds";
const char k_scene_strings[] = "scene-apply string offset out of bounds";
const char k_frame_usage[] = "submit-frame requires (shapes-fvec meta-ops meta-fvec strings)";
const char k_frame_shapes[] = "submit-frame shapes must be a float vector";
const char k_frame_truncated[] = "Truncated submit-frame meta stream";
const char k_frame_floats[] = "submit-frame float offset out of bounds";
const char k_frame_strings[] = "submit-frame string offset out of bounds";
const char k_out_of_memory[] = "Out of memory";
// Returned by the stream runners for an unknown opcode, whose message is
// formatted with the opcode by the caller.
const char k_unknown_opcode[] = "";

// The three inputs of a stream call.
struct d2_stream {
  const uint8_t *ops;
  size_t op_count;
  const float *floats;
  size_t float_count;
  const uint8_t *strings;
  size_t string_count;
};

// A string operand after its bounds check.
struct d2_str {
  const uint8_t *bytes;
  size_t length;
};

d2_stream stream_from(const vesk_val args[]) noexcept {
  d2_stream in = {};
  d2_bytes(&args[0], &in.ops, &in.op_count);
  d2_floats(&args[1], &in.floats, &in.float_count);
  d2_bytes(&args[2], &in.strings, &in.string_count);
  return in;
}

bool floats_fit(const d2_stream &in, uint64_t first, uint64_t count) noexcept {
  return first + count <= in.float_count;
}

// Offsets and lengths are 32-bit, so their sum cannot wrap in 64 bits.
bool string_at(const d2_stream &in, const uint8_t *op, uint32_t field, d2_str *out) noexcept {
  uint64_t offset = d2_u32_at(op, field), length = d2_u32_at(op, field + 4);
  if (offset + length > in.string_count)
    return false;
  out->bytes = length > 0 ? in.strings + offset : nullptr;
  out->length = static_cast<size_t>(length);
  return true;
}

// How many floats a scene operation reads from its F.
uint64_t scene_float_count(uint8_t opcode, const uint8_t *op) noexcept {
  switch (opcode) {
  case k_op_background:
    return 4;
  case k_op_set_group:
    return 8;
  case k_op_shape:
    return k_d2_cmd_floats;
  case k_op_text:
    return 11;
  case k_op_image:
    return 10;
  case k_op_rect: {
    uint32_t flags = d2_u32_at(op, 17);
    return 4 + ((flags & k_rect_radius) != 0 ? 1 : 0) +
           ((flags & k_d2_shape_stroke_width) != 0 ? 1 : 0) +
           ((flags & k_d2_shape_clip) != 0 ? 4 : 0);
  }
  case k_op_shadow:
    return 7;
  case k_op_compact_text:
    return 3 + ((d2_u32_at(op, 21) & k_text_clip) != 0 ? 4 : 0);
  default:
    return d2_more_float_count(opcode, op);
  }
}

// Where an operation's F field sits, or 0 when it reads no floats.
uint32_t scene_float_field(uint8_t opcode) noexcept {
  switch (opcode) {
  case k_op_background:
    return 1;
  case k_op_set_group:
  case k_op_shape:
  case k_op_image:
    return 17;
  case k_op_text:
    return 25;
  case k_op_rect:
    return 29;
  case k_op_shadow:
    return 21;
  case k_op_compact_text:
    return 29;
  default:
    return d2_more_float_field(opcode);
  }
}

// Where an operation's string pairs sit (text or source first, then family).
int scene_string_fields(uint8_t opcode, uint32_t fields[2]) noexcept {
  switch (opcode) {
  case k_op_text:
    fields[0] = 29;
    fields[1] = 37;
    return 2;
  case k_op_image:
    fields[0] = 21;
    return 1;
  case k_op_compact_text:
    fields[0] = 33;
    fields[1] = 41;
    return 2;
  default:
    fields[0] = d2_more_string_field(opcode);
    return fields[0] != 0 ? 1 : 0;
  }
}

void fill_label(d2_label *label, const float *f, bool has_clip, const d2_str &text,
                const d2_str &family) noexcept {
  label->x = f[0];
  label->y = f[1];
  label->size = f[2];
  if (has_clip)
    std::memcpy(label->clip, f + 3, sizeof label->clip);
  label->text = d2_copy_text(text.bytes, text.length);
  d2_set_family(label->family, family.bytes, family.length);
}

void fill_image(d2_image *image, const float *f, const d2_str &source) noexcept {
  image->x = f[0];
  image->y = f[1];
  image->w = f[2];
  image->h = f[3];
  image->radius = f[4];
  image->opacity = f[5];
  image->source = d2_copy_text(source.bytes, source.length);
  if (image->source != nullptr)
    image->key = d2_fnv1a(source.bytes, source.length);
}

// Store one item: in place as a patch when its row can be rewritten, else
// through insert-or-update with a rebuild.  `write` fills the body.
template <typename Write>
void store_item(d2_state *s, d2_changes *changes, const d2_item_op &op, Write write) noexcept {
  bool patch = false;
  d2_item *item = d2_store_begin(s, changes, op, true, &patch);
  if (item == nullptr)
    return;
  write(item);
  d2_store_end(s, changes, item, patch);
}

void op_set_group(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f) noexcept {
  uint32_t id = d2_u32_at(op, 1);
  if (id == 0)
    return;
  uint32_t parent = d2_u32_at(op, 5);
  int32_t layer = d2_i32_at(op, 9);
  uint8_t visible = (d2_u32_at(op, 13) & 1u) != 0 ? 1 : 0;
  d2_group *group = d2_group_find(s, id);
  if (group == nullptr) {
    group = d2_group_insert(s, id);
    if (group == nullptr)
      return;
    changes->rebuild = true;
  } else if (group->parent != parent || group->layer != layer || group->visible != visible) {
    changes->rebuild = true;
  }
  group->visible = visible;
  group->parent = parent;
  group->layer = layer;
  group->x = f[0];
  group->y = f[1];
  group->scale = f[2] > 0.001f ? f[2] : 1.0f;
  group->scale_y = group->scale;
  group->keep_strokes = 0;
  group->opacity = f[3];
  std::memcpy(group->clip, f + 4, sizeof group->clip);
  changes->groups_changed = true;
}

void op_rect(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f) noexcept {
  uint32_t flags = d2_u32_at(op, 17);
  uint32_t fill = d2_u32_at(op, 21), stroke = d2_u32_at(op, 25);
  d2_cmd cmd = {};
  size_t next = 4;
  float radius = (flags & k_rect_radius) != 0 ? f[next++] : 0.0f;
  float stroke_width = (flags & k_d2_shape_stroke_width) != 0 ? f[next++] : 0.0f;
  cmd.f[D2_SLOT_KIND] =
      (flags & k_rect_radius) != 0 && radius > 0 ? D2_SHAPE_ROUNDED_RECT : D2_SHAPE_RECT;
  std::memcpy(&cmd.f[D2_SLOT_X], f, 4 * sizeof(float)); // x, y, width, height
  cmd.f[D2_SLOT_DETAIL] = radius;
  cmd.f[D2_SLOT_LINE_WIDTH] = stroke_width;
  for (int32_t c = 0; c < 4; c++) {
    cmd.f[D2_SLOT_FILL + c] = (flags & k_d2_shape_fill) != 0 ? d2_rgba8(fill, c) : 0.0f;
    cmd.f[D2_SLOT_STROKE + c] = (flags & k_d2_shape_stroke) != 0 ? d2_rgba8(stroke, c) : 0.0f;
  }
  if ((flags & k_d2_shape_clip) != 0)
    std::memcpy(&cmd.f[D2_SLOT_CLIP], f + next, 4 * sizeof(float));
  store_item(s, changes, d2_item_header(op, D2_KIND_SHAPE),
             [&](d2_item *item) { *d2_item_shape(s, item) = cmd; });
}

void op_shadow(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f) noexcept {
  uint32_t colour = d2_u32_at(op, 17);
  d2_cmd cmd = {};
  cmd.f[D2_SLOT_KIND] = D2_SHAPE_SHADOW;
  std::memcpy(&cmd.f[D2_SLOT_X], f, 6 * sizeof(float)); // x, y, width, height, blur, spread
  cmd.f[D2_SLOT_DETAIL] = f[6];
  for (int32_t c = 0; c < 4; c++)
    cmd.f[D2_SLOT_FILL + c] = d2_rgba8(colour, c);
  store_item(s, changes, d2_item_header(op, D2_KIND_SHAPE),
             [&](d2_item *item) { *d2_item_shape(s, item) = cmd; });
}

void op_text(d2_state *s, d2_changes *changes, const uint8_t *op, const float *f,
             const d2_str strs[2], bool compact) noexcept {
  store_item(s, changes, d2_item_header(op, D2_KIND_TEXT), [&](d2_item *item) {
    d2_label *label = d2_item_label(s, item);
    *label = {};
    label->align = d2_i32_at(op, 17);
    uint32_t flags = d2_u32_at(op, 21);
    if (compact) {
      uint32_t colour = d2_u32_at(op, 25);
      label->flags = flags & ~k_text_clip;
      for (int32_t c = 0; c < 4; c++)
        label->color[c] = d2_rgba8(colour, c);
      fill_label(label, f, (flags & k_text_clip) != 0, strs[0], strs[1]);
    } else {
      label->flags = flags;
      std::memcpy(label->color, f + 3, sizeof label->color);
      std::memcpy(label->clip, f + 7, sizeof label->clip);
      fill_label(label, f, false, strs[0], strs[1]);
    }
  });
}

// Apply one checked scene operation.
void scene_op(d2_state *s, d2_changes *changes, uint8_t opcode, const uint8_t *op,
              const float *f, const d2_str strs[2]) noexcept {
  switch (opcode) {
  case k_op_clear:
    d2_scene_clear(s);
    changes->rebuild = true;
    changes->groups_changed = true;
    s->patch_count = 0;
    return;
  case k_op_background:
    std::memcpy(s->background, f, sizeof s->background);
    s->background_set = 1;
    changes->groups_changed = true;
    return;
  case k_op_set_group:
    op_set_group(s, changes, op, f);
    return;
  case k_op_delete_group:
    d2_group_delete(s, d2_u32_at(op, 1));
    changes->rebuild = true;
    changes->groups_changed = true;
    s->patch_count = 0;
    return;
  case k_op_shape:
    store_item(s, changes, d2_item_header(op, D2_KIND_SHAPE),
               [&](d2_item *item) { std::memcpy(d2_item_shape(s, item)->f, f, sizeof(d2_cmd)); });
    return;
  case k_op_text:
    op_text(s, changes, op, f, strs, false);
    return;
  case k_op_compact_text:
    op_text(s, changes, op, f, strs, true);
    return;
  case k_op_image:
    store_item(s, changes, d2_item_header(op, D2_KIND_IMAGE), [&](d2_item *item) {
      d2_image *image = d2_item_image(s, item);
      *image = {};
      fill_image(image, f, strs[0]);
      std::memcpy(image->clip, f + 6, sizeof image->clip);
    });
    return;
  case k_op_delete_item:
    if (d2_delete_item_patched(s, changes, d2_u32_at(op, 1)))
      return;
    d2_item_delete(s, d2_u32_at(op, 1));
    changes->rebuild = true;
    s->patch_count = 0;
    return;
  case k_op_rect:
    op_rect(s, changes, op, f);
    return;
  case k_op_shadow:
    op_shadow(s, changes, op, f);
    return;
  default:
    return;
  }
}

// Fold a call's flags into the counters the renderer compares.
void fold_changes(d2_state *s, d2_changes changes) noexcept {
  if (changes.rebuild) {
    s->structure_revision++;
    s->patch_count = 0;
    s->group_revision++;
    return;
  }
  if (changes.patched)
    s->patch_revision++;
  if (changes.groups_changed)
    s->group_revision++;
}

// Run the stream under `lock`.  Null on success, else the failure message
// (with the opcode in *bad_opcode for an unknown one).
const char *scene_run(d2_state *s, const d2_stream &in, d2_changes *changes,
                      uint32_t *bad_opcode) noexcept {
  size_t pos = 0;
  while (pos < in.op_count) {
    const uint8_t *op = in.ops + pos;
    uint8_t opcode = op[0];
    if (opcode == 0 || opcode > k_d2_last_more_op) {
      *bad_opcode = opcode;
      return k_unknown_opcode;
    }
    if (k_scene_op_size[opcode] > in.op_count - pos)
      return k_scene_truncated;
    uint32_t float_field = scene_float_field(opcode);
    const float *f = nullptr;
    if (float_field != 0) {
      uint64_t first = d2_u32_at(op, float_field);
      if (!floats_fit(in, first, scene_float_count(opcode, op)))
        return k_scene_floats;
      f = in.floats + first;
    }
    uint32_t fields[2];
    d2_str strs[2] = {};
    int n = scene_string_fields(opcode, fields);
    for (int i = 0; i < n; i++)
      if (!string_at(in, op, fields[i], &strs[i]))
        return k_scene_strings;
    if (opcode >= k_d2_first_more_op) {
      const char *message = d2_more_op(s, changes, opcode, op, f, strs[0].bytes, strs[0].length,
                                       in.strings, in.string_count);
      if (message != nullptr)
        return message;
    } else {
      scene_op(s, changes, opcode, op, f, strs);
    }
    pos += k_scene_op_size[opcode];
  }
  return nullptr;
}

// ---- submit-frame

struct d2_frame {
  d2_label *labels;
  int32_t label_count, label_capacity;
  d2_image *images;
  int32_t image_count, image_capacity;
};

void frame_free(d2_frame *frame) noexcept {
  d2_free_labels(frame->labels, frame->label_count);
  d2_free_images(frame->images, frame->image_count);
}

// One checked label record into the new list; false without memory.
bool meta_label(d2_frame *frame, const uint8_t *op, const float *f, const d2_str strs[2]) noexcept {
  if (strs[0].length == 0 || frame->label_count >= k_d2_max_labels)
    return true;
  if (!d2_reserve(reinterpret_cast<void **>(&frame->labels), frame->label_count,
                  &frame->label_capacity, k_first_labels, sizeof(d2_label)))
    return false;
  d2_label label = {};
  uint32_t flags = d2_u32_at(op, 5), colour = d2_u32_at(op, 9);
  label.align = d2_i32_at(op, 1);
  label.flags = flags & ~k_text_clip;
  for (int32_t c = 0; c < 4; c++)
    label.color[c] = d2_rgba8(colour, c);
  fill_label(&label, f, (flags & k_text_clip) != 0, strs[0], strs[1]);
  frame->labels[frame->label_count++] = label;
  return true;
}

bool meta_image(d2_frame *frame, const uint8_t *op, const float *f, const d2_str &source) noexcept {
  if (source.length == 0 || frame->image_count >= k_d2_max_images)
    return true;
  if (!d2_reserve(reinterpret_cast<void **>(&frame->images), frame->image_count,
                  &frame->image_capacity, k_first_images, sizeof(d2_image)))
    return false;
  d2_image image = {};
  fill_image(&image, f, source);
  if ((d2_u32_at(op, 1) & k_meta_image_clip) != 0)
    std::memcpy(image.clip, f + 6, sizeof image.clip);
  frame->images[frame->image_count++] = image;
  return true;
}

// Parse the meta stream into `frame`.  Null on success, else the message
// (with the opcode in *bad_opcode for an unknown one).
const char *meta_run(const d2_stream &in, d2_frame *frame, uint32_t *bad_opcode) noexcept {
  size_t pos = 0;
  while (pos < in.op_count) {
    const uint8_t *op = in.ops + pos;
    uint8_t opcode = op[0];
    if (opcode != k_meta_label && opcode != k_meta_image) {
      *bad_opcode = opcode;
      return k_unknown_opcode;
    }
    bool label = opcode == k_meta_label;
    uint32_t size = label ? k_meta_label_size : k_meta_image_size;
    if (size > in.op_count - pos)
      return k_frame_truncated;
    uint64_t first = d2_u32_at(op, label ? 13 : 5);
    bool clip = label ? (d2_u32_at(op, 5) & k_text_clip) != 0
                      : (d2_u32_at(op, 1) & k_meta_image_clip) != 0;
    uint64_t count = (label ? 3 : 6) + (clip ? 4 : 0);
    if (!floats_fit(in, first, count))
      return k_frame_floats;
    d2_str strs[2] = {};
    if (!string_at(in, op, label ? 17 : 9, &strs[0]) ||
        (label && !string_at(in, op, 25, &strs[1])))
      return k_frame_strings;
    const float *f = in.floats + first;
    if (!(label ? meta_label(frame, op, f, strs) : meta_image(frame, op, f, strs[0])))
      return k_out_of_memory;
    pos += size;
  }
  return nullptr;
}

} // namespace

bool d2_method_scene_apply(d2_state *s, const vesk_val args[], uint64_t nargs,
                           vesk_val *result, char *error, uint64_t error_size) noexcept {
  if (nargs < 3) {
    d2_fail(error, error_size, "%s", k_scene_usage);
    return false;
  }
  d2_stream in = stream_from(args);
  d2_changes changes = {};
  uint32_t bad_opcode = 0;
  const char *message;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    message = scene_run(s, in, &changes, &bad_opcode);
    if (message != nullptr) {
      // What ran stays applied; remember how, so that the next successful
      // call tells the renderer.
      s->carried_rebuild |= changes.rebuild ? 1 : 0;
      s->carried_patched |= changes.patched ? 1 : 0;
      s->carried_groups_changed |= changes.groups_changed ? 1 : 0;
    } else {
      changes.rebuild |= s->carried_rebuild != 0;
      changes.patched |= s->carried_patched != 0;
      changes.groups_changed |= s->carried_groups_changed != 0;
      s->carried_rebuild = s->carried_patched = s->carried_groups_changed = 0;
      s->scene_revision++;
      s->scene_mode = 1;
      fold_changes(s, changes);
    }
  }
  if (message != nullptr) {
    if (message == k_unknown_opcode)
      d2_fail(error, error_size, "Unknown scene opcode: %u", bad_opcode);
    else
      d2_fail(error, error_size, "%s", message);
    return false;
  }
  d2_request_redraw(s);
  d2_set_true(result);
  return true;
}

bool d2_method_submit_frame(d2_state *s, const vesk_val args[], uint64_t nargs,
                            vesk_val *result, char *error, uint64_t error_size) noexcept {
  if (nargs < 4) {
    d2_fail(error, error_size, "%s", k_frame_usage);
    return false;
  }
  d2_cmd *shapes = nullptr;
  size_t shape_count = 0;
  if (!d2_copy_shapes(&args[0], k_frame_shapes, &shapes, &shape_count, error, error_size))
    return false;
  d2_stream in = stream_from(args + 1);
  d2_frame frame = {};
  uint32_t bad_opcode = 0;
  const char *message = meta_run(in, &frame, &bad_opcode);
  if (message != nullptr) {
    std::free(shapes);
    frame_free(&frame);
    if (message == k_unknown_opcode)
      d2_fail(error, error_size, "Unknown submit-frame meta opcode: %u", bad_opcode);
    else
      d2_fail(error, error_size, "%s", message);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->scene_mode = 0;
    std::free(s->shapes);
    s->shapes = shapes;
    s->shape_count = shape_count;
    d2_free_labels(s->labels, s->label_count);
    s->labels = frame.labels;
    s->label_count = frame.label_count;
    d2_free_images(s->images, s->image_count);
    s->images = frame.images;
    s->image_count = frame.image_count;
    s->commit_revision++;
  }
  d2_request_redraw(s);
  d2_set_true(result);
  return true;
}
