// SPDX-License-Identifier: GPL-3.0-or-later
// Frame assembly of the "vesk-2d" provider and its provider table: each frame
// turns the committed lists or the retained scene into shape rows, image and
// label records and slices, doing as little as the revisions require (full
// rebuild, group refresh, row patch or nothing), then draws them through the
// GPU object.  Render thread only; `lock` is held only to copy from the
// scene side and to write back rows and revisions, never across GPU calls.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2.h"
#include "providers/vesk_providers.h"

namespace {

constexpr int32_t k_first_gather_rows = 64;
constexpr int32_t k_first_gather_labels = 64;
constexpr int32_t k_first_gather_images = 16;
constexpr int32_t k_first_slices = 8;
// Spare rows after the built ones: at least this many, else a 32nd more.
constexpr int32_t k_min_spare_rows = 64;

// Nearest kind, as the shape program reads it.  NaN names no kind, so it is
// never taken for the background.
int32_t kind_of(float f) noexcept { return std::isnan(f) ? -1 : d2_truncate(f + 0.5f); }

void make_row(float row[k_gpu_2d_row_floats], const d2_cmd &cmd, int32_t slot) noexcept {
  static_assert(D2_SLOT_GROUP == k_d2_cmd_floats && k_gpu_2d_row_floats == k_d2_cmd_floats + 4);
  std::memcpy(row, cmd.f, sizeof cmd.f);
  // Kinds of marker sets and polylines are the renderer's: a command that
  // names one draws nothing, as a retained background does.
  int32_t kind = kind_of(row[D2_SLOT_KIND]);
  if (kind >= D2_BUILT_MARK && kind <= D2_BUILT_AREA)
    row[D2_SLOT_KIND] = D2_SHAPE_BACKGROUND;
  row[D2_SLOT_GROUP] = static_cast<float>(slot);
  row[D2_SLOT_GROUP + 1] = row[D2_SLOT_GROUP + 2] = row[D2_SLOT_GROUP + 3] = 0.0f;
}

// A row that draws nothing: spare room for new rows, and what a deleted
// item's row becomes until the next rebuild.  It names the hidden slot.
void hidden_row(float row[k_gpu_2d_row_floats], int32_t hidden_slot) noexcept {
  std::memset(row, 0, sizeof(float) * k_gpu_2d_row_floats);
  row[D2_SLOT_KIND] = D2_SHAPE_RECT;
  row[D2_SLOT_GROUP] = static_cast<float>(hidden_slot);
}

// The slot an item draws with: its group's, when the group exists and was
// slotted at the last rebuild; else 0 (untransformed).  Under `lock`.
int32_t item_slot(d2_state *s, const d2_item &item, int32_t slot_count) noexcept {
  if (item.group == 0)
    return 0;
  const d2_group *g = d2_group_find(s, item.group);
  if (g == nullptr || g->slot < 0 || g->slot >= slot_count)
    return 0;
  return g->slot;
}

bool cmp_draw_ref(const d2_draw_ref &a, const d2_draw_ref &b) noexcept {
  if (a.sort_key != b.sort_key)
    return a.sort_key < b.sort_key;
  if (a.kind != b.kind)
    return static_cast<uint32_t>(a.kind) < static_cast<uint32_t>(b.kind);
  if (a.order != b.order)
    return a.order < b.order;
  return a.id < b.id;
}

// ---- list mode

void list_assembly(d2_state *s) noexcept {
  // Entered with `lock` held; releases it.
  if (s->drawn_revision == s->commit_revision && s->scene_built == 0) {
    s->lock.unlock();
    return;
  }
  bool was_scene = s->scene_built != 0;
  size_t count = s->shape_count;
  auto *cmds = count > 0 && s->shapes != nullptr
                   ? static_cast<d2_cmd *>(std::malloc(count * sizeof(d2_cmd)))
                   : nullptr;
  if (cmds != nullptr)
    std::memcpy(cmds, s->shapes, count * sizeof(d2_cmd));
  else
    count = 0;
  d2_image *images = d2_clone_images(s->images, s->image_count);
  int32_t image_count = images != nullptr ? s->image_count : 0;
  d2_label *labels = d2_clone_labels(s->labels, s->label_count);
  int32_t label_count = labels != nullptr ? s->label_count : 0;
  uint64_t revision = s->commit_revision;
  s->lock.unlock();

  d2_free_images(s->list_images, s->list_image_count);
  d2_free_labels(s->list_labels, s->list_label_count);
  s->list_images = images;
  s->list_image_count = image_count;
  s->list_labels = labels;
  s->list_label_count = label_count;
  s->frame_background_set = 0;

  size_t shapes = 0;
  for (size_t i = 0; i < count; i++) {
    if (kind_of(cmds[i].f[D2_SLOT_KIND]) == D2_SHAPE_BACKGROUND) {
      s->frame_background_set = 1;
      std::memcpy(s->frame_background, &cmds[i].f[D2_SLOT_FILL], sizeof s->frame_background);
    } else {
      shapes++;
    }
  }
  if (shapes > static_cast<size_t>(INT32_MAX))
    shapes = 0;
  if (shapes == 0) {
    s->row_count = 0;
    vesk_gpu_2d_upload_shapes(s->gpu, nullptr, 0);
  } else if (auto *rows = static_cast<float *>(
                 std::malloc(shapes * k_gpu_2d_row_floats * sizeof(float)))) {
    size_t r = 0;
    for (size_t i = 0; i < count; i++)
      if (kind_of(cmds[i].f[D2_SLOT_KIND]) != D2_SHAPE_BACKGROUND)
        make_row(rows + r++ * k_gpu_2d_row_floats, cmds[i], 0);
    s->row_count = static_cast<int32_t>(shapes);
    vesk_gpu_2d_upload_shapes(s->gpu, rows, s->row_count);
    std::free(rows);
  }
  std::free(cmds);
  if (was_scene) {
    const d2_resolved_group identity = d2_identity_group();
    d2_upload_group_tex(s, &identity, 1);
  }
  std::lock_guard<std::mutex> hold(s->lock);
  s->drawn_revision = revision;
  s->scene_built = 0;
}

// ---- scene rebuild

// What a rebuild gathers before sorting.  A marker set or polyline is a
// span of rows.
struct gather {
  float *rows;
  int32_t row_count, row_capacity;
  d2_row_span *spans;
  int32_t span_count, span_capacity;
  d2_label *labels;
  int32_t label_count, label_capacity;
  d2_image *images;
  int32_t image_count, image_capacity;
};

// Room for `more` rows in the gather array; false without it.
bool reserve_rows(gather *g, int64_t more) noexcept {
  int64_t needed = int64_t{g->row_count} + more;
  if (needed <= g->row_capacity)
    return true;
  int64_t grown = g->row_capacity > 0 ? int64_t{g->row_capacity} * 2 : k_first_gather_rows;
  grown = std::max(grown, needed);
  if (grown > INT32_MAX)
    return false;
  void *more_rows = std::realloc(g->rows, static_cast<size_t>(grown) * k_gpu_2d_row_floats * sizeof(float));
  if (more_rows == nullptr)
    return false;
  g->rows = static_cast<float *>(more_rows);
  g->row_capacity = static_cast<int32_t>(grown);
  return true;
}

// Appends the item's payload; the index in its gather array (spans for
// marker sets and polylines), or -1.
int32_t gather_item(const d2_state *s, gather *g, const d2_item &item, int32_t slot) noexcept {
  switch (item.kind) {
  case D2_KIND_SHAPE: {
    if (!reserve_rows(g, 1))
      return -1;
    make_row(g->rows + static_cast<size_t>(g->row_count) * k_gpu_2d_row_floats, *d2_item_shape(s, &item), slot);
    return g->row_count++;
  }
  case D2_KIND_MARKERS:
  case D2_KIND_POLYLINE: {
    const d2_points *points = d2_item_points(s, &item);
    int64_t rows = d2_marks_row_count(item.kind, points);
    void *array = g->spans;
    if (rows <= 0 || !reserve_rows(g, rows) ||
        !d2_reserve(&array, g->span_count, &g->span_capacity, k_first_slices, sizeof(d2_row_span)))
      return -1;
    g->spans = static_cast<d2_row_span *>(array);
    d2_marks_write_rows(item.kind, points, slot, 0, rows,
                        g->rows + static_cast<size_t>(g->row_count) * k_gpu_2d_row_floats);
    g->spans[g->span_count] = {g->row_count, static_cast<int32_t>(rows), item.id, points->count};
    g->row_count += static_cast<int32_t>(rows);
    return g->span_count++;
  }
  case D2_KIND_TEXT: {
    void *array = g->labels;
    if (!d2_reserve(&array, g->label_count, &g->label_capacity, k_first_gather_labels, sizeof(d2_label)))
      return -1;
    g->labels = static_cast<d2_label *>(array);
    d2_label *copy = &g->labels[g->label_count];
    const d2_label &label = *d2_item_label(s, &item);
    *copy = label;
    copy->group_slot = slot;
    copy->text = label.text != nullptr ? d2_copy_text(label.text, std::strlen(label.text)) : nullptr;
    return g->label_count++;
  }
  case D2_KIND_IMAGE: {
    void *array = g->images;
    if (!d2_reserve(&array, g->image_count, &g->image_capacity, k_first_gather_images, sizeof(d2_image)))
      return -1;
    g->images = static_cast<d2_image *>(array);
    d2_image *copy = &g->images[g->image_count];
    const d2_image &image = *d2_item_image(s, &item);
    *copy = image;
    copy->group_slot = slot;
    copy->source = image.source != nullptr ? d2_copy_text(image.source, std::strlen(image.source)) : nullptr;
    copy->pixels = d2_copy_pixels(image.pixels, image.pixel_width, image.pixel_height);
    return g->image_count++;
  }
  default:
    return -1;
  }
}

// The built scene's arrays, made by cutting the sorted refs into slices.
struct built {
  float *rows;
  int32_t row_count;
  d2_row_span *spans;
  int32_t span_count;
  d2_image *images;
  int32_t image_count;
  d2_label *labels;
  int32_t label_count;
  d2_slice *slices;
  int32_t slice_count, slice_capacity;
};

// Moves each ref's payload to the end of its kind's frame array.  A slice
// array that cannot grow ends slicing with the slices made so far.
void cut_slices(built *b, gather *g, d2_draw_ref *refs, int32_t ref_count) noexcept {
  d2_slice *open = nullptr;
  for (int32_t i = 0; i < ref_count; i++) {
    d2_draw_ref &r = refs[i];
    if (open == nullptr || r.sort_key != open->sort_key) {
      void *array = b->slices;
      if (!d2_reserve(&array, b->slice_count, &b->slice_capacity, k_first_slices, sizeof(d2_slice)))
        return;
      b->slices = static_cast<d2_slice *>(array);
      open = &b->slices[b->slice_count++];
      *open = {r.sort_key, b->row_count, 0, b->image_count, 0, b->label_count, 0};
    }
    if (r.source_index < 0)
      continue;
    bool marks = r.kind == D2_KIND_MARKERS || r.kind == D2_KIND_POLYLINE;
    if (marks && b->rows != nullptr && b->spans != nullptr) {
      d2_row_span &span = g->spans[r.source_index];
      std::memcpy(b->rows + static_cast<size_t>(b->row_count) * k_gpu_2d_row_floats,
                  g->rows + static_cast<size_t>(span.row) * k_gpu_2d_row_floats,
                  static_cast<size_t>(span.rows) * k_gpu_2d_row_floats * sizeof(float));
      b->spans[b->span_count++] = {b->row_count, span.rows, span.id, span.points};
      r.out_index = b->row_count;
      b->row_count += span.rows;
      open->row_len += span.rows;
    } else if (r.kind == D2_KIND_SHAPE && b->rows != nullptr) {
      std::memcpy(b->rows + static_cast<size_t>(b->row_count) * k_gpu_2d_row_floats,
                  g->rows + static_cast<size_t>(r.source_index) * k_gpu_2d_row_floats,
                  k_gpu_2d_row_floats * sizeof(float));
      r.out_index = b->row_count++;
      open->row_len++;
    } else if (r.kind == D2_KIND_TEXT && b->labels != nullptr) {
      b->labels[b->label_count] = g->labels[r.source_index];
      g->labels[r.source_index].text = nullptr;
      r.out_index = b->label_count++;
      open->label_len++;
    } else if (r.kind == D2_KIND_IMAGE && b->images != nullptr) {
      b->images[b->image_count] = g->images[r.source_index];
      g->images[r.source_index].source = nullptr;
      g->images[r.source_index].pixels = nullptr;
      r.out_index = b->image_count++;
      open->image_len++;
    }
  }
}

// The last row, image and label of the last slice, for appends.
void set_tails(d2_state *s, const built &b, const d2_draw_ref *refs, int32_t ref_count) noexcept {
  s->tail_row = s->tail_image = s->tail_label = {};
  if (b.slice_count == 0)
    return;
  int32_t key = b.slices[b.slice_count - 1].sort_key;
  for (int32_t i = ref_count - 1; i >= 0 && refs[i].sort_key >= key; i--) {
    const d2_draw_ref &r = refs[i];
    if (r.sort_key != key || r.out_index < 0)
      continue;
    d2_draw_ref &tail = r.kind == D2_KIND_TEXT    ? s->tail_label
                        : r.kind == D2_KIND_IMAGE ? s->tail_image
                                                  : s->tail_row;
    if (tail.kind == 0)
      tail = r;
  }
}

void scene_rebuild(d2_state *s) noexcept {
  gather g = {};
  d2_resolved_group *slots = nullptr;
  uint32_t *slot_ids = nullptr;
  int32_t slot_count = 0;
  d2_draw_ref *refs = nullptr;
  int32_t ref_count = 0;
  uint8_t background_set;
  float background[4];
  uint64_t scene_revision, structure_revision, group_revision, patch_revision;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    background_set = s->background_set;
    std::memcpy(background, s->background, sizeof background);
    scene_revision = s->scene_revision;
    structure_revision = s->structure_revision;
    group_revision = s->group_revision;
    patch_revision = s->patch_revision;
    bool have_slots = d2_assign_slots(s, &slots, &slot_ids, &slot_count);
    if (s->item_count > 0)
      refs = static_cast<d2_draw_ref *>(std::malloc(s->item_count * sizeof(d2_draw_ref)));
    for (uint32_t i = 0; s->items != nullptr && i < s->item_capacity; i++) {
      d2_item &item = s->items[i];
      if (item.used == 0 || item.deleted != 0)
        continue;
      item.row = -1;
      if (refs == nullptr || !have_slots || ref_count >= static_cast<int32_t>(s->item_count))
        continue;
      int32_t slot = item_slot(s, item, slot_count);
      if (slots[slot].visible == 0)
        continue;
      int32_t source = gather_item(s, &g, item, slot);
      if (source < 0 && item.kind >= D2_KIND_SHAPE && item.kind <= D2_KIND_POLYLINE)
        continue;
      refs[ref_count++] = {d2_add_layers(item.layer, slots[slot].layer_sum), item.order,
                           item.id, item.kind, source, static_cast<int32_t>(i), -1};
    }
  }
  if (ref_count >= 2)
    std::sort(refs, refs + ref_count, cmp_draw_ref);

  built b = {};
  int32_t spare = slots != nullptr ? std::max(k_min_spare_rows, g.row_count / 32) : 0;
  if (g.row_count > INT32_MAX - spare)
    spare = 0;
  if (g.row_count + spare > 0)
    b.rows = static_cast<float *>(std::malloc(static_cast<size_t>(g.row_count + spare) * k_gpu_2d_row_floats * sizeof(float)));
  if (g.image_count > 0)
    b.images = static_cast<d2_image *>(std::calloc(static_cast<size_t>(g.image_count), sizeof(d2_image)));
  if (g.label_count > 0)
    b.labels = static_cast<d2_label *>(std::calloc(static_cast<size_t>(g.label_count), sizeof(d2_label)));
  if (g.span_count > 0)
    b.spans = static_cast<d2_row_span *>(std::malloc(static_cast<size_t>(g.span_count) * sizeof(d2_row_span)));
  cut_slices(&b, &g, refs, ref_count);
  if (b.rows == nullptr)
    spare = 0;
  for (int32_t i = 0; i < spare; i++)
    hidden_row(b.rows + static_cast<size_t>(b.row_count + i) * k_gpu_2d_row_floats, slot_count - 1);
  set_tails(s, b, refs, ref_count);
  std::free(g.rows);
  std::free(g.spans);
  d2_free_labels(g.labels, g.label_count);
  d2_free_images(g.images, g.image_count);

  s->row_count = b.row_count + spare;
  s->spare_rows = spare;
  vesk_gpu_2d_upload_shapes(s->gpu, b.rows, s->row_count);
  std::free(b.rows);
  if (slots != nullptr)
    d2_upload_group_tex(s, slots, slot_count);

  std::free(s->group_slots);
  std::free(s->group_slot_ids);
  s->group_slots = slots;
  s->group_slot_ids = slot_ids;
  s->group_slot_count = slot_count;
  d2_free_images(s->built_images, s->built_image_count);
  s->built_images = b.images;
  s->built_image_count = b.image_count;
  d2_free_labels(s->built_labels, s->built_label_count);
  s->built_labels = b.labels;
  s->built_label_count = b.label_count;
  std::free(s->slices);
  s->slices = b.slices;
  s->slice_count = b.slice_count;
  std::free(s->built_spans);
  s->built_spans = b.spans;
  s->built_span_count = b.span_count;
  s->frame_background_set = background_set;
  if (background_set != 0)
    std::memcpy(s->frame_background, background, sizeof background);

  {
    std::lock_guard<std::mutex> hold(s->lock);
    // A structural change during the rebuild leaves the rows unwritten; the
    // next frame rebuilds again since the built revision is the older one.
    if (s->structure_revision == structure_revision && refs != nullptr) {
      for (int32_t i = 0; i < ref_count; i++) {
        const d2_draw_ref &r = refs[i];
        if (r.item_index < 0 || static_cast<uint32_t>(r.item_index) >= s->item_capacity)
          continue;
        d2_item &item = s->items[r.item_index];
        if (item.used != 0 && item.deleted == 0 && item.id == r.id)
          item.row = r.out_index;
      }
      if (s->patch_revision == patch_revision)
        s->patch_count = 0;
    }
    s->drawn_revision = scene_revision;
    s->built_structure_revision = structure_revision;
    s->built_group_revision = group_revision;
    s->built_patch_revision = patch_revision;
    s->scene_built = 1;
  }
  std::free(refs);
}

// ---- patch pass

// What a patch does to its built record.
enum patch_action : uint8_t {
  k_rewrite, // the item changed in place
  k_append,  // a new item, at the end of the last slice
  k_blank,   // a deleted item: its record draws nothing until a rebuild
};

struct patch_work {
  int32_t kind;
  int32_t row;
  patch_action action;
  float shape[k_gpu_2d_row_floats];
  d2_label label;
  d2_image image;
  // Marker sets and polylines: the rewritten runs, their rows back to back.
  d2_row_run runs[2];
  int32_t run_count;
  float *marks;
};

// The span built at `row`, or null.
const d2_row_span *built_span(const d2_state *s, int32_t row) noexcept {
  if (s->built_spans == nullptr)
    return nullptr;
  const d2_row_span *first = s->built_spans, *end = first + s->built_span_count;
  const d2_row_span *at = std::lower_bound(
      first, end, row, [](const d2_row_span &a, int32_t r) { return a.row < r; });
  return at != end && at->row == row ? at : nullptr;
}

// The rows of the patch's points, read from the item; false when its
// built rows no longer fit it (its points or fill came and went), which
// only a rebuild mends.  Under `lock`.
bool patch_marks(d2_state *s, const d2_patch &p, const d2_item &item, patch_work *w) noexcept {
  const d2_row_span *span = built_span(s, p.row);
  const d2_points *points = d2_item_points(s, &item);
  if (span == nullptr || span->id != item.id || span->points != points->count ||
      span->rows != d2_marks_row_count(item.kind, points))
    return false;
  w->run_count = d2_marks_point_runs(item.kind, points, p.point_start, p.point_count, w->runs);
  int64_t rows = 0;
  for (int32_t i = 0; i < w->run_count; i++)
    rows += w->runs[i].count;
  w->marks = static_cast<float *>(std::malloc(static_cast<size_t>(rows) * k_gpu_2d_row_floats * sizeof(float)));
  if (w->marks == nullptr)
    return false;
  int32_t slot = item_slot(s, item, s->group_slot_count);
  float *out = w->marks;
  for (int32_t i = 0; i < w->run_count; i++) {
    d2_marks_write_rows(item.kind, points, slot, w->runs[i].first, w->runs[i].count, out);
    out += w->runs[i].count * k_gpu_2d_row_floats;
  }
  return true;
}

// Where a new item goes: the end of its kind's run in the last slice, when
// it sorts there and (rows) a spare row is left; -1 otherwise.  Takes the
// place.  Under `lock`.
int32_t append_place(d2_state *s, const d2_draw_ref &ref) noexcept {
  if (s->slices == nullptr || s->slice_count == 0)
    return -1;
  d2_slice &last = s->slices[s->slice_count - 1];
  d2_draw_ref &tail = ref.kind == D2_KIND_TEXT    ? s->tail_label
                      : ref.kind == D2_KIND_IMAGE ? s->tail_image
                                                  : s->tail_row;
  // The tail may be this very item, deleted and added again.
  if (ref.sort_key != last.sort_key || (tail.kind != 0 && cmp_draw_ref(ref, tail)))
    return -1;
  int32_t at;
  if (ref.kind == D2_KIND_SHAPE) {
    if (s->spare_rows <= 0)
      return -1;
    s->spare_rows--;
    at = last.row_start + last.row_len++;
  } else if (ref.kind == D2_KIND_TEXT) {
    at = last.label_start + last.label_len++;
  } else {
    at = last.image_start + last.image_len++;
  }
  tail = ref;
  return at;
}

// Grows a built label or image array by the record at index `at`, which
// must be its end; false without memory.
template <typename T>
bool append_record(T **array, int32_t *count, int32_t at, const T &record) noexcept {
  if (at != *count)
    return false;
  void *grown = std::realloc(*array, (static_cast<size_t>(at) + 1) * sizeof(T));
  if (grown == nullptr)
    return false;
  *array = static_cast<T *>(grown);
  (*array)[at] = record;
  (*count)++;
  return true;
}

// Rewrites, appends and blanks the records the patch list names.  False
// when one cannot be done and the scene must be rebuilt instead.
bool patch_pass(d2_state *s) noexcept {
  patch_work *work = nullptr;
  int32_t work_count = 0;
  bool fits = true;
  uint64_t scene_revision, patch_revision;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    scene_revision = s->scene_revision;
    patch_revision = s->patch_revision;
    if (s->patch_count >= 1)
      work = static_cast<patch_work *>(std::calloc(static_cast<size_t>(s->patch_count), sizeof(patch_work)));
    int32_t hidden_slot = s->group_slot_count - 1;
    for (int32_t i = 0; work != nullptr && i < s->patch_count && i < k_d2_max_patches; i++) {
      const d2_patch &p = s->patches[i];
      d2_item *item = d2_item_find(s, p.id);
      if (item == nullptr) {
        if (p.row < 0)
          continue;
        patch_work &w = work[work_count++];
        w.kind = p.kind;
        w.row = p.row;
        w.action = k_blank;
        hidden_row(w.shape, hidden_slot);
        continue;
      }
      if (item->kind != p.kind)
        continue;
      patch_work &w = work[work_count++];
      w.kind = p.kind;
      w.row = p.row;
      w.action = k_rewrite;
      if (p.row < 0) {
        int32_t slot = item_slot(s, *item, s->group_slot_count);
        if (s->group_slots == nullptr) {
          fits = false;
          work_count--;
          continue;
        }
        if (s->group_slots[slot].visible == 0) {
          work_count--; // in a hidden group: not drawn
          continue;
        }
        d2_draw_ref ref = {d2_add_layers(item->layer, s->group_slots[slot].layer_sum),
                           item->order, item->id, item->kind, -1, -1, -1};
        w.row = append_place(s, ref);
        if (w.row < 0) {
          fits = false;
          work_count--;
          continue;
        }
        item->row = w.row;
        w.action = k_append;
        w.label.group_slot = w.image.group_slot = slot;
      }
      if (p.kind == D2_KIND_SHAPE) {
        make_row(w.shape, *d2_item_shape(s, item), item_slot(s, *item, s->group_slot_count));
      } else if (p.kind == D2_KIND_TEXT) {
        int32_t slot = w.label.group_slot;
        const d2_label &label = *d2_item_label(s, item);
        w.label = label;
        w.label.group_slot = slot;
        w.label.text = label.text != nullptr ? d2_copy_text(label.text, std::strlen(label.text)) : nullptr;
      } else if (p.kind == D2_KIND_IMAGE) {
        int32_t slot = w.image.group_slot;
        const d2_image &image = *d2_item_image(s, item);
        w.image = image;
        w.image.group_slot = slot;
        w.image.source = image.source != nullptr ? d2_copy_text(image.source, std::strlen(image.source)) : nullptr;
        w.image.pixels = d2_copy_pixels(image.pixels, image.pixel_width, image.pixel_height);
      } else if (p.kind == D2_KIND_MARKERS || p.kind == D2_KIND_POLYLINE) {
        fits = fits && patch_marks(s, p, *item, &w);
      } else {
        work_count--;
      }
    }
    s->patch_count = 0;
  }
  for (int32_t i = 0; i < work_count; i++) {
    patch_work &w = work[i];
    if (w.kind == D2_KIND_MARKERS || w.kind == D2_KIND_POLYLINE) {
      const float *row = w.marks;
      for (int32_t r = 0; fits && row != nullptr && r < w.run_count; r++)
        for (int64_t k = 0; k < w.runs[r].count; k++, row += k_gpu_2d_row_floats)
          vesk_gpu_2d_patch_shape_row(s->gpu, static_cast<int32_t>(w.row + w.runs[r].first + k), row);
      std::free(w.marks);
    } else if (w.kind == D2_KIND_SHAPE) {
      if (w.row < s->row_count)
        vesk_gpu_2d_patch_shape_row(s->gpu, w.row, w.shape);
    } else if (w.action == k_blank && w.kind == D2_KIND_TEXT) {
      if (w.row < s->built_label_count && s->built_labels != nullptr) {
        std::free(s->built_labels[w.row].text);
        s->built_labels[w.row].text = nullptr;
      }
    } else if (w.action == k_blank) {
      if (w.row < s->built_image_count && s->built_images != nullptr) {
        d2_image &old = s->built_images[w.row];
        std::free(old.source);
        std::free(old.pixels);
        old = {};
      }
    } else if (w.action == k_append && w.kind == D2_KIND_TEXT) {
      if (!append_record(&s->built_labels, &s->built_label_count, w.row, w.label)) {
        std::free(w.label.text);
        fits = false;
      }
    } else if (w.action == k_append) {
      if (!append_record(&s->built_images, &s->built_image_count, w.row, w.image)) {
        std::free(w.image.source);
        std::free(w.image.pixels);
        fits = false;
      }
    } else if (w.kind == D2_KIND_TEXT && w.row < s->built_label_count && s->built_labels != nullptr) {
      d2_label &old = s->built_labels[w.row];
      w.label.group_slot = old.group_slot;
      std::free(old.text);
      old = w.label;
    } else if (w.kind == D2_KIND_TEXT) {
      std::free(w.label.text);
    } else if (w.row < s->built_image_count && s->built_images != nullptr) {
      d2_image &old = s->built_images[w.row];
      w.image.group_slot = old.group_slot;
      // Only the record's own payloads go: the array stays.
      std::free(old.source);
      std::free(old.pixels);
      old = w.image;
    } else {
      std::free(w.image.source);
      std::free(w.image.pixels);
    }
  }
  std::free(work);
  std::lock_guard<std::mutex> hold(s->lock);
  s->drawn_revision = scene_revision;
  s->built_patch_revision = patch_revision;
  s->scene_built = 1;
  return fits;
}

// ---- clear colour and drawing

vesk_clear_color clear_color(const d2_state *s, const vesk_surface_state &st) noexcept {
  if (s->frame_background_set != 0)
    return {s->frame_background[0], s->frame_background[1], s->frame_background[2],
            st.transparent != 0 ? s->frame_background[3] : 1.0f};
  return {st.bg_r, st.bg_g, st.bg_b, st.transparent != 0 ? 0.0f : st.bg_a};
}

void draw(d2_state *s, int32_t width, int32_t height, float scale) noexcept {
  if (s->scene_built != 0) {
    for (int32_t i = 0; s->slices != nullptr && i < s->slice_count; i++) {
      const d2_slice &slice = s->slices[i];
      // The last slice draws the spare rows too, so that taking one for a
      // new row leaves the frame's draws as they were.
      int32_t rows = i == s->slice_count - 1 ? s->row_count - slice.row_start : slice.row_len;
      if (rows > 0)
        vesk_gpu_2d_draw_shapes(s->gpu, width, height, scale, slice.row_start, rows);
      if (s->built_images != nullptr && slice.image_len > 0)
        d2_draw_images_slice(s, width, height, scale, s->built_images, slice.image_start,
                             slice.image_len, true);
      if (s->built_labels != nullptr && slice.label_len > 0)
        d2_draw_labels_slice(s, width, height, scale, s->built_labels, slice.label_start,
                             slice.label_len, true);
    }
    return;
  }
  if (s->row_count > 0)
    vesk_gpu_2d_draw_shapes(s->gpu, width, height, scale, 0, s->row_count);
  if (s->list_images != nullptr && s->list_image_count > 0)
    d2_draw_images_slice(s, width, height, scale, s->list_images, 0, s->list_image_count, false);
  if (s->list_labels != nullptr && s->list_label_count > 0)
    d2_draw_labels_slice(s, width, height, scale, s->list_labels, 0, s->list_label_count, false);
}

} // namespace

bool d2_render_impl(d2_state *s, int32_t width, int32_t height, uint8_t *out) noexcept {
  if (s == nullptr || s->gpu == nullptr || width <= 0 || height <= 0)
    return false;
  vesk_surface_state st = {};
  st.scale = 1.0;
  if (s->host_api != nullptr && s->host_api->get_surface_state != nullptr)
    s->host_api->get_surface_state(s->surface, &st);
  float scale = st.scale > 0.0 ? static_cast<float>(st.scale) : 1.0f;

  s->lock.lock();
  bool rebuild = s->scene_built != s->scene_mode ||
                 s->structure_revision != s->built_structure_revision;
  if (s->scene_mode == 0) {
    list_assembly(s);
  } else {
    bool scene_moved = s->scene_revision != s->drawn_revision;
    bool groups_moved = s->group_revision != s->built_group_revision;
    bool patches_moved = s->patch_revision != s->built_patch_revision;
    s->lock.unlock();
    if (rebuild) {
      scene_rebuild(s);
    } else {
      if (groups_moved || (scene_moved && !patches_moved))
        d2_refresh_scene_groups(s);
      // Rows that no longer fit their item leave the whole scene to build.
      if (patches_moved && !patch_pass(s))
        scene_rebuild(s);
    }
  }
  vesk_clear_color clear = clear_color(s, st);
  if (!vesk_gpu_2d_begin_frame(s->gpu, width, height, &clear, out != nullptr))
    return false;
  draw(s, width, height, scale);
  return vesk_gpu_2d_end_frame(s->gpu, out, width, height);
}

void *d2_create(vesk_surface *surface, const vesk_host_api *host_api,
                const vesk_gpu_context *gpu, const char *) noexcept {
  if (gpu == nullptr)
    return nullptr;
  d2_state *s = d2_state_new(surface, host_api);
  if (s == nullptr)
    return nullptr;
  s->gpu = vesk_gpu_2d_create(gpu, k_font8x8);
  if (s->gpu == nullptr) {
    d2_destroy(s);
    return nullptr;
  }
  return s;
}

void d2_resize(void *state, int32_t, int32_t, double) noexcept {
  auto *s = static_cast<d2_state *>(state);
  if (s != nullptr && s->gpu != nullptr)
    vesk_gpu_2d_resize(s->gpu);
}

bool d2_render(void *state, int32_t width, int32_t height, bool to_window) noexcept {
  auto *s = static_cast<d2_state *>(state);
  if (s == nullptr || !to_window || width <= 0 || height <= 0)
    return false;
  return d2_render_impl(s, width, height, nullptr);
}

bool d2_grab_rgba(void *state, int32_t width, int32_t height, uint8_t *out) noexcept {
  auto *s = static_cast<d2_state *>(state);
  if (s == nullptr || out == nullptr || width <= 0 || height <= 0)
    return false;
  return d2_render_impl(s, width, height, out);
}

const vesk_provider_vtable vesk_provider_2d_vtable = {
    VESK_ABI_VERSION, "vesk-2d",  d2_create,  d2_resize,       d2_render,
    d2_grab_rgba,     nullptr,    d2_destroy, d2_needs_redraw, d2_call,
};
