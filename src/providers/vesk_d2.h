// SPDX-License-Identifier: GPL-3.0-or-later
// The "vesk-2d" provider: its records, its per-surface state and the
// functions the state, list, scene-table, stream, group and frame files
// share.  Scene-side functions run under the state's `lock` unless a comment
// says otherwise; only the group and frame files (render thread) reach the
// GPU object, and never with `lock` held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gpu/vesk_shape_command.h"
#include "vesk_abi.h"

constexpr int32_t k_d2_cmd_floats = D2_SHAPE_COMMAND_FLOATS;
constexpr int32_t k_d2_family_size = 128;
constexpr int32_t k_d2_max_labels = 4096;
constexpr int32_t k_d2_max_images = 512;
constexpr int32_t k_d2_max_patches = 64;

// One shape command, stored exactly as the first 32 floats of its GPU row.
struct d2_cmd {
  float f[k_d2_cmd_floats];
};

// A text label.  Owns `text`; `family` is a font stack, empty = default.
struct d2_label {
  float x, y;
  float size;
  int32_t align; // bits 0-3 horizontal, bits 4-7 vertical
  uint32_t flags;
  float color[4];
  float clip[4]; // none unless width and height are above 0
  int32_t group_slot;
  char *text;
  char family[k_d2_family_size];
};

// An image.  Owns `source` (file images) or `pixels` (raw RGBA images).
struct d2_image {
  float x, y, w, h;
  float radius;
  float opacity;
  float clip[4];
  int32_t group_slot;
  uint8_t raw;
  char *source;
  uint8_t *pixels;
  int32_t pixel_width, pixel_height;
  uint64_t key; // image cache key
};

enum d2_item_kind {
  D2_KIND_SHAPE = 1,
  D2_KIND_TEXT = 2,
  D2_KIND_IMAGE = 3,
  D2_KIND_MARKERS = 4,  // a marker set: one mark per point
  D2_KIND_POLYLINE = 5, // points joined by a stroked line
};

// Marks of a marker set: d2_marker_shape (gpu/vesk_shape_command.h), which
// the shape programs read too.

// Flag bits of a marker set, as its stream operation carries them.
enum d2_marker_flag : uint32_t {
  D2_MARKERS_FILL = 1u << 0,
  D2_MARKERS_STROKE = 1u << 1,
  D2_MARKERS_CLIP = 1u << 2,
  D2_MARKERS_SIZES = 1u << 3,   // one size per point
  D2_MARKERS_SCALING = 1u << 4, // sizes and stroke in group units, not pixels
  D2_MARKERS_COLORS = 1u << 5,  // one RGBA8 fill colour per point
};

// Flag bits of a polyline.
enum d2_polyline_flag : uint32_t {
  D2_POLYLINE_SCALING = 1u << 0, // width in group units, not pixels
  D2_POLYLINE_FILL = 1u << 1,    // fill down (or up) to the baseline
  D2_POLYLINE_CLIP = 1u << 2,
};

// The body of a marker set or a polyline.  Owns `x`, `y`, `sizes` and
// `colors`; the last two are null unless the flags ask for them.
struct d2_points {
  int32_t count;
  uint32_t shape; // a d2_marker_shape (marker sets)
  uint32_t flags; // d2_marker_flag or d2_polyline_flag bits
  float size;     // marker size across; unused by polylines
  float width;    // stroke width of marks, line width of polylines
  float baseline; // polylines: the y that the fill reaches
  float fill[4];
  float stroke[4];
  float clip[4]; // none unless width and height are above 0
  float *x, *y;
  float *sizes;
  uint32_t *colors;
};

// One retained item: a slot of the open-addressed item table.  Its body
// lives out of line in the pool of its kind (d2_item_shape and the rest),
// so that the table stays small whatever the kinds.
struct d2_item {
  uint8_t used;
  uint8_t deleted; // tombstone: `used` is then 0
  uint8_t kind;    // a d2_item_kind; 0 while it has no body
  uint32_t id;
  uint32_t group;
  int32_t layer;
  uint32_t order;
  int32_t row;  // index in the renderer's built array, -1 when none
  int32_t body; // index in its kind's pool, -1 for none
};
static_assert(sizeof(d2_item) == 28);

// Records of one size in chunks that never move, so a body stays put while
// the item table grows.  Freed records are chained through their first four
// bytes and taken again before new ones.
struct d2_pool {
  uint8_t **chunks;
  int32_t chunk_count, chunk_capacity;
  int32_t made;      // records handed out at least once
  int32_t free_next; // index + 1 of the first freed record, 0 for none
  int32_t live;      // records in use
};

// One group: a slot of the open-addressed group table.  Id 0 never exists.
struct d2_group {
  uint8_t used;
  uint8_t deleted;
  uint32_t id;
  uint32_t parent;
  int32_t layer;
  float x, y;
  float scale;   // across; a value not above 0.001 is stored as 1
  float opacity;
  float clip[4]; // in the parent's coordinates
  uint8_t visible;
  int32_t slot; // written by the renderer
  float scale_y; // down; equal to `scale` unless set apart
  // Strokes of shapes below keep their width in pixels whatever the scale.
  uint8_t keep_strokes;
};

// A pending in-place update of one built row.
struct d2_patch {
  int32_t kind;
  int32_t row;
  uint32_t id;
  // Marker sets and polylines: the points that moved; count 0 = all.
  int32_t point_start, point_count;
};

struct vesk_gpu_2d;

// One group slot resolved along its parent chain: content point p lands at
// (p.x * scale + x, p.y * scale_y + y) in surface logical pixels.
struct d2_resolved_group {
  float x, y;
  float scale;
  float opacity; // product along the chain; 0 when not visible
  uint8_t has_clip;
  float clip[4]; // intersection of the chain's clips, surface logical pixels
  int32_t layer_sum;
  uint8_t visible;
  float scale_y;
  uint8_t keep_strokes; // set when any group of the chain keeps strokes
};

// A run of the built scene with one sort key: its rows, images and labels
// are contiguous runs of the frame arrays.
struct d2_slice {
  int32_t sort_key;
  int32_t row_start, row_len;
  int32_t image_start, image_len;
  int32_t label_start, label_len;
};

// One drawable item during a rebuild.
struct d2_draw_ref {
  int32_t sort_key; // item layer + its group's layer sum
  uint32_t order;
  uint32_t id;
  int32_t kind;
  int32_t source_index; // in the gather array of its kind; -1 for none
  int32_t item_index;   // in the item table
  int32_t out_index;    // in the frame array of its kind; -1 until given
};

// One surface's provider state.  `lock` guards every field after it; the
// Lisp thread changes them through d2_call, the render thread reads them
// and writes the renderer fields at the end.
struct d2_label_cache;
struct d2_image_cache;
struct d2_hit_index;
struct d2_row_span;

struct d2_state {
  vesk_surface *surface;
  const vesk_host_api *host_api;
  vesk_gpu_2d *gpu; // null for a state made by d2_state_new
  // Render-thread caches of rasterised labels and decoded images, made on
  // first need by their slices (vesk_d2_labels.cpp, vesk_d2_images.cpp).
  d2_label_cache *label_cache;
  d2_image_cache *image_cache;
  std::mutex lock;

  uint8_t scene_mode; // 1: frames draw the scene; 0: the committed lists

  d2_cmd *pending_shapes;
  size_t pending_shape_count;
  d2_label *pending_labels;
  int32_t pending_label_count, pending_label_capacity;
  d2_image *pending_images;
  int32_t pending_image_count, pending_image_capacity;

  d2_cmd *shapes;
  size_t shape_count;
  d2_label *labels;
  int32_t label_count;
  d2_image *images;
  int32_t image_count;
  uint64_t commit_revision;

  d2_group *groups;
  uint32_t group_capacity, group_count, group_tombstones;
  d2_item *items;
  uint32_t item_capacity, item_count, item_tombstones;
  // Item bodies by kind; marker sets and polylines share the points pool.
  d2_pool shape_pool, label_pool, image_pool, points_pool;

  uint8_t background_set;
  float background[4];

  uint64_t scene_revision;
  uint64_t structure_revision, group_revision, patch_revision;
  d2_patch patches[k_d2_max_patches];
  int32_t patch_count;

  // Change flags of a failed "scene-apply" whose operations stayed applied;
  // the next successful call folds them into the counters with its own.
  uint8_t carried_rebuild, carried_patched, carried_groups_changed;

  // Written by the renderer under `lock`: what the last frame drew.
  uint64_t drawn_revision;
  uint64_t built_structure_revision, built_group_revision, built_patch_revision;
  uint8_t scene_built;

  // Render thread only, no lock: the frame's arrays (vesk_d2_frame.cpp) and
  // the resolved group table (vesk_d2_groups.cpp).  Records own their strings.
  int32_t row_count; // shape rows last handed to the GPU object
  uint8_t frame_background_set;
  float frame_background[4];
  d2_image *built_images;
  int32_t built_image_count;
  d2_label *built_labels;
  int32_t built_label_count;
  d2_slice *slices;
  int32_t slice_count;
  d2_image *list_images;
  int32_t list_image_count;
  d2_label *list_labels;
  int32_t list_label_count;
  d2_resolved_group *group_slots;
  uint32_t *group_slot_ids;
  int32_t group_slot_count; // the last slot is the hidden one (id 0)
  // Rows after the last slice's own, drawn with the hidden slot: room for
  // new rows without a rebuild.
  int32_t spare_rows;
  // Where the last slice's last row, image and label sort (kind 0: none),
  // which an item added without a rebuild must follow.
  d2_draw_ref tail_row, tail_image, tail_label;

  // Under `lock`: what "scene-hit" last indexed (vesk_d2_hit.cpp), made on
  // first use and kept until the scene changes.
  d2_hit_index *hit_index;
  // The row runs of the built marker sets and polylines, by first row.
  d2_row_span *built_spans;
  int32_t built_span_count;
};

// ---- state, lifecycle and arguments (vesk_d2_state.cpp)

// A state with no GPU object: what create makes around one, and what the
// unit tests, fuzzers and benchmarks drive directly.  Null without memory.
d2_state *d2_state_new(vesk_surface *surface, const vesk_host_api *host_api) noexcept;
void d2_destroy(void *state) noexcept;
bool d2_needs_redraw(void *state) noexcept;
bool d2_call(void *state, const char *method, const vesk_val args[],
             uint64_t nargs, vesk_val *result, char *error,
             uint64_t error_size) noexcept;

// Write a formatted message into the caller's buffer, cut to its size.
void d2_fail(char *error, uint64_t error_size, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
void d2_request_redraw(d2_state *s) noexcept;
void d2_set_true(vesk_val *result) noexcept;

// Argument readers.  A text is its bytes up to the first NUL and never past
// a value's length; byte buffers and float vectors read as empty when they
// are of another type or have no payload.
float d2_number(const vesk_val *v) noexcept;
int32_t d2_whole(const vesk_val *v) noexcept;
// A float truncated toward zero: NaN reads as 0 and values beyond the
// 32-bit range saturate, where a plain conversion would be undefined.
int32_t d2_truncate(float f) noexcept;
// The sum of two layers, saturated at the ends of the 32-bit range so that
// extreme layers keep their order instead of wrapping around.
int32_t d2_add_layers(int32_t a, int32_t b) noexcept;
bool d2_is_number(const vesk_val *v) noexcept;
bool d2_text(const vesk_val *v, const char **text, size_t *length) noexcept;
void d2_bytes(const vesk_val *v, const uint8_t **bytes, size_t *length) noexcept;
void d2_floats(const vesk_val *v, const float **floats, size_t *count) noexcept;

// ---- records and immediate lists (vesk_d2_lists.cpp)

constexpr uint64_t k_d2_fnv_basis = 0xcbf29ce484222325ull;
uint64_t d2_fnv1a(const uint8_t *bytes, size_t length) noexcept;
uint64_t d2_raw_image_key(const uint8_t *pixels, int32_t width, int32_t height) noexcept;
// A malloc'd copy of `length` bytes with a NUL added; null without memory.
char *d2_copy_text(const void *bytes, size_t length) noexcept;
// Copy at most 127 bytes of a family name into `family`, NUL-terminated.
void d2_set_family(char *family, const void *bytes, size_t length) noexcept;
float d2_rgba8(uint32_t packed, int32_t channel) noexcept;

// Make room for one more record in a malloc'd array that grows from
// `first` records and then doubles; false (array unchanged) without memory.
bool d2_reserve(void **array, int32_t count, int32_t *capacity, int32_t first,
                size_t record_size) noexcept;
void d2_free_labels(d2_label *labels, int32_t count) noexcept;
void d2_free_images(d2_image *images, int32_t count) noexcept;
// Deep copies; null when the array cannot be had (a text, source or pixel
// copy that fails leaves that field null instead).
d2_label *d2_clone_labels(const d2_label *labels, int32_t count) noexcept;
d2_image *d2_clone_images(const d2_image *images, int32_t count) noexcept;
// The shape commands of a "shapes" argument, copied before the lock is
// taken.  False with the message written when the argument is refused.
bool d2_copy_shapes(const vesk_val *v, const char *type_message, d2_cmd **copy,
                    size_t *count, char *error, uint64_t error_size) noexcept;

bool d2_method_set_shapes(d2_state *s, const vesk_val args[], uint64_t nargs,
                          vesk_val *result, char *error, uint64_t error_size) noexcept;
bool d2_method_submit(d2_state *s, const vesk_val args[], uint64_t nargs,
                      vesk_val *result, char *error, uint64_t error_size) noexcept;
bool d2_method_commit(d2_state *s, vesk_val *result) noexcept;
bool d2_method_clear_labels(d2_state *s, vesk_val *result) noexcept;
bool d2_method_clear_images(d2_state *s, vesk_val *result) noexcept;
bool d2_method_add_label(d2_state *s, const vesk_val args[], uint64_t nargs,
                         vesk_val *result, char *error, uint64_t error_size) noexcept;
bool d2_method_add_image(d2_state *s, const vesk_val args[], uint64_t nargs,
                         vesk_val *result, char *error, uint64_t error_size) noexcept;

// ---- retained scene tables (vesk_d2_scene.cpp)

uint32_t d2_slot_hash(uint32_t id) noexcept;
d2_item *d2_item_find(d2_state *s, uint32_t id) noexcept;
d2_group *d2_group_find(d2_state *s, uint32_t id) noexcept;
// The item with `id`, made when absent; an existing item's strings are
// freed for the caller to refill.  Null when the table cannot grow.
d2_item *d2_item_upsert(d2_state *s, uint32_t id) noexcept;
// A new group with its defaults; call only when `id` (not 0) is absent.
d2_group *d2_group_insert(d2_state *s, uint32_t id) noexcept;
void d2_item_delete(d2_state *s, uint32_t id) noexcept;
void d2_group_delete(d2_state *s, uint32_t id) noexcept;
void d2_item_free_strings(d2_state *s, d2_item *item) noexcept;
// The body of an item of the matching kind: its shape command, label,
// image or points.  Meaningless for an item of another kind.  Bodies are
// the pools' records, not the state's, so a const state still yields them.
d2_cmd *d2_item_shape(const d2_state *s, const d2_item *item) noexcept;
d2_label *d2_item_label(const d2_state *s, const d2_item *item) noexcept;
d2_image *d2_item_image(const d2_state *s, const d2_item *item) noexcept;
d2_points *d2_item_points(const d2_state *s, const d2_item *item) noexcept;
// Make `kind` the item's kind, with a body for it; a body of another kind
// goes (its owned parts freed first).  False, the item unchanged, without
// memory.
bool d2_item_set_kind(d2_state *s, d2_item *item, int32_t kind) noexcept;
// Free a points body's owned arrays and null them.
void d2_points_free(d2_points *p) noexcept;
// Empty both tables and the body pools, keeping their capacities.
void d2_scene_clear(d2_state *s) noexcept;
// Bytes the item table and its body pools hold, allocated or not yet used.
size_t d2_item_storage_bytes(const d2_state *s) noexcept;
// Clear, then release both tables.
void d2_scene_free(d2_state *s) noexcept;
bool d2_can_patch_item(const d2_state *s, const d2_item *item, bool rebuild,
                       int32_t kind, uint32_t group, int32_t layer,
                       uint32_t order) noexcept;

void d2_record_patch(d2_state *s, const d2_item *item) noexcept;
// The same for points [start, start + count) of a marker set or polyline
// (count 0: all of them); the ranges of one item merge into their union.
void d2_record_point_patch(d2_state *s, const d2_item *item, int32_t start,
                           int32_t count) noexcept;
// Delete group `id`, its descendant groups and every item of any of them.
// Parent cycles end a chain.  False, with nothing deleted, without memory.
bool d2_group_delete_contents(d2_state *s, uint32_t id) noexcept;

// ---- byte streams (vesk_d2_streams.cpp)

bool d2_method_scene_apply(d2_state *s, const vesk_val args[], uint64_t nargs,
                           vesk_val *result, char *error, uint64_t error_size) noexcept;
bool d2_method_submit_frame(d2_state *s, const vesk_val args[], uint64_t nargs,
                            vesk_val *result, char *error, uint64_t error_size) noexcept;

// ---- scene operations 12 to 18 (vesk_d2_ops_more.cpp)

// Little-endian stream fields at a byte offset of an operation.
inline uint32_t d2_u32_at(const uint8_t *op, uint32_t offset) noexcept {
  const uint8_t *p = op + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t d2_i32_at(const uint8_t *op, uint32_t offset) noexcept {
  return static_cast<int32_t>(d2_u32_at(op, offset));
}

// The change flags of one "scene-apply" call.
struct d2_changes {
  bool rebuild;
  bool patched;
  bool groups_changed;
};

// The common header of an item operation.
struct d2_item_op {
  uint32_t id;
  uint32_t group;
  int32_t layer;
  uint32_t order;
  int32_t kind;
};
d2_item_op d2_item_header(const uint8_t *op, int32_t kind) noexcept;

// Storing one item: the record to fill, in place when its built row can be
// patched (*patch set) and `patchable` allows it, else inserted or updated
// for a rebuild; null without memory.  d2_store_end records the change.
d2_item *d2_store_begin(d2_state *s, d2_changes *changes, const d2_item_op &op,
                        bool patchable, bool *patch) noexcept;
void d2_store_end(d2_state *s, d2_changes *changes, d2_item *item, bool patch) noexcept;
// Deletes item `id` (when there is one), recording the change as a patch
// of its built row when the frame can blank that row instead of
// rebuilding; false, with nothing done, when a rebuild must do it.
bool d2_delete_item_patched(d2_state *s, d2_changes *changes, uint32_t id) noexcept;

// Flag bits of the compact rectangle and circle operations.
constexpr uint32_t k_d2_shape_fill = 0x01;
constexpr uint32_t k_d2_shape_stroke = 0x02;
constexpr uint32_t k_d2_shape_clip = 0x04;
constexpr uint32_t k_d2_shape_stroke_width = 0x40;

constexpr uint8_t k_d2_first_more_op = 12;
constexpr uint8_t k_d2_last_more_op = 21;
// Where the F field of operation 12 to 21 sits, and how many floats it
// reads (64 bits: point counts are 32-bit).
uint32_t d2_more_float_field(uint8_t opcode) noexcept;
uint64_t d2_more_float_count(uint8_t opcode, const uint8_t *op) noexcept;
// Where its first string pair sits (colours, pixels), or 0 for none.
uint32_t d2_more_string_field(uint8_t opcode) noexcept;
// Runs the operation's own checks (its other string pairs in the whole
// pool first), then applies it.  Null on success, else the failure
// message (and nothing changed).
const char *d2_more_op(d2_state *s, d2_changes *changes, uint8_t opcode, const uint8_t *op,
                       const float *f, const uint8_t *bytes, size_t length, const uint8_t *pool,
                       size_t pool_length) noexcept;
// A copy of width x height RGBA pixels; null when there are none or
// without memory.
uint8_t *d2_copy_pixels(const uint8_t *pixels, int32_t width, int32_t height) noexcept;

// ---- hit-testing and group points (vesk_d2_hit.cpp)

bool d2_method_scene_hit(d2_state *s, const vesk_val args[], uint64_t nargs,
                         vesk_val *result, char *error, uint64_t error_size) noexcept;
bool d2_method_group_point(d2_state *s, const vesk_val args[], uint64_t nargs,
                           vesk_val *result, char *error, uint64_t error_size) noexcept;
// The topmost item drawn at surface point (x, y), with the point index of a
// marker set or the segment index of a polyline in *index (-1 otherwise).
// Call with `lock` held.  False when nothing is hit.
bool d2_hit(d2_state *s, float x, float y, uint32_t *id, int64_t *index) noexcept;
void d2_hit_index_free(d2_state *s) noexcept;
// Tells the hit index that item `id` was patched in place.
void d2_hit_note_patch(d2_state *s, uint32_t id) noexcept;
// A float vector result of `count` values; false without memory.
bool d2_float_vector_result(vesk_val *result, const float *values, int32_t count) noexcept;

// ---- groups (vesk_d2_groups.cpp)

constexpr int32_t k_d2_max_chain = 64;
constexpr float k_d2_empty_clip = 0.0001f;
constexpr float k_d2_min_group_scale = 0.001f;

d2_resolved_group d2_identity_group() noexcept;
// Intersects `rect` into the accumulated clip; a rectangle with no area
// changes nothing, and an empty intersection stays an active clip of
// 0.0001 so that it never reads as no clip at all.
void d2_intersect_clip(uint8_t *has_clip, float acc[4], const float rect[4]) noexcept;
// Resolves group `id` along its parent chain (at most 64 groups; a missing
// parent ends the chain).  Call with `lock` held.
void d2_resolve_group(d2_resolved_group *out, d2_state *s, uint32_t id) noexcept;
// A point of the group's content in surface logical pixels, and back.
// Going back through a collapsed scale answers the group's origin.
void d2_group_to_surface(const d2_resolved_group *g, float x, float y, float out[2]) noexcept;
void d2_surface_to_group(const d2_resolved_group *g, float x, float y, float out[2]) noexcept;
// The smaller of a group's two scales: what text sizes and image corners
// follow, since they are never stretched.
float d2_least_scale(const d2_resolved_group *g) noexcept;
// Slot 0 the identity, then one slot per live group, each group's `slot`
// written, then the hidden slot that draws nothing.  Call with `lock` held.
// False (both null, count 0) without memory.
bool d2_assign_slots(d2_state *s, d2_resolved_group **slots, uint32_t **ids,
                     int32_t *count) noexcept;
// Re-resolves the slots in place, takes over the scene background and
// uploads the table.  Takes `lock` itself.
void d2_refresh_scene_groups(d2_state *s) noexcept;
void d2_upload_group_tex(d2_state *s, const d2_resolved_group *groups,
                         int32_t count) noexcept;

// ---- frame assembly and the provider table (vesk_d2_frame.cpp)

void *d2_create(vesk_surface *surface, const vesk_host_api *host_api,
                const vesk_gpu_context *gpu, const char *options) noexcept;
void d2_resize(void *state, int32_t width, int32_t height, double scale) noexcept;
bool d2_render(void *state, int32_t width, int32_t height, bool to_window) noexcept;
bool d2_grab_rgba(void *state, int32_t width, int32_t height, uint8_t *out) noexcept;
// Draws one frame: presented when `out` is null, else read back into it.
bool d2_render_impl(d2_state *s, int32_t width, int32_t height, uint8_t *out) noexcept;

// ---- label and image slices (vesk_d2_labels.cpp, vesk_d2_images.cpp)

// Free a state's label or image cache, before its GPU object goes.
void d2_label_cache_free(d2_state *s) noexcept;
void d2_image_cache_free(d2_state *s) noexcept;

void d2_draw_labels_slice(d2_state *s, int32_t width, int32_t height, float scale,
                          d2_label *labels, int32_t start, int32_t count,
                          bool use_groups) noexcept;
void d2_draw_images_slice(d2_state *s, int32_t width, int32_t height, float scale,
                          d2_image *images, int32_t start, int32_t count,
                          bool use_groups) noexcept;

// ---- rows of marker sets and polylines (vesk_d2_marks_rows.cpp)

// Where a built marker set or polyline's rows are, and how many points it
// had when they were written.
struct d2_row_span {
  int32_t row, rows;
  uint32_t id;
  int32_t points;
};

// A run of an item's rows, counted from its first.
struct d2_row_run {
  int64_t first, count;
};

// Rows the item draws with: one per point of a marker set; for a polyline
// one per segment, twice that when it is filled.  0 for other kinds.
int64_t d2_marks_row_count(int32_t kind, const d2_points *p) noexcept;
// The runs of rows that points [start, start + count) appear in (count 0,
// or a start past the points: all of them); answers how many, at most 2.
int32_t d2_marks_point_runs(int32_t kind, const d2_points *p, int64_t start, int64_t count,
                            d2_row_run runs[2]) noexcept;
// Writes rows [first, first + count) of the item, group slot `slot`, into
// `rows` (k_gpu_2d_row_floats each).
void d2_marks_write_rows(int32_t kind, const d2_points *p, int32_t slot, int64_t first,
                         int64_t count, float *rows) noexcept;
