// SPDX-License-Identifier: GPL-3.0-or-later
// The retained scene's two tables: items and groups in open-addressed
// arrays with linear probing and tombstones, their growth, and the patch
// list that lets a frame rewrite single rows.  Item bodies sit in one pool
// per kind, apart from the table.  Called under the state's
// `lock` by the scene stream and by destroy; the renderer alone writes
// `row`, `slot` and the built counters.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "providers/vesk_d2.h"

namespace {

constexpr uint32_t k_first_items = 512;
constexpr uint32_t k_first_groups = 64;

// What a group chain walk knows of a slot.
constexpr uint8_t k_chain_unknown = 0;
constexpr uint8_t k_chain_walking = 1;
constexpr uint8_t k_chain_inside = 2;
constexpr uint8_t k_chain_outside = 3;

// Rebuild once live slots and tombstones, with the insertion about to be
// made, reach 60 % of the capacity.
bool load_reached(uint32_t live, uint32_t tombstones, uint32_t capacity) noexcept {
  return (static_cast<uint64_t>(live) + tombstones) * 10 + 10 >=
         static_cast<uint64_t>(capacity) * 6;
}

// Items and groups share one table layout: `used`, `deleted` and `id`
// leading each slot.
template <typename T>
T *find_slot(T *table, uint32_t capacity, uint32_t id) noexcept {
  if (table == nullptr || capacity == 0)
    return nullptr;
  uint32_t mask = capacity - 1;
  uint32_t i = d2_slot_hash(id) & mask;
  for (uint32_t n = 0; n < capacity; n++, i = (i + 1) & mask) {
    T *slot = &table[i];
    if (slot->used == 0 && slot->deleted == 0)
      return nullptr;
    if (slot->used != 0 && slot->id == id)
      return slot;
  }
  return nullptr;
}

// Move every live slot into a new zeroed array; tombstones go.  False,
// with the table untouched, when the array cannot be had.
template <typename T>
bool rebuild_table(T **table, uint32_t *capacity, uint32_t *tombstones,
                   uint32_t new_capacity) noexcept {
  auto *fresh = static_cast<T *>(std::calloc(new_capacity, sizeof(T)));
  if (fresh == nullptr)
    return false;
  uint32_t mask = new_capacity - 1;
  for (uint32_t i = 0; i < *capacity; i++) {
    const T &from = (*table)[i];
    if (from.used == 0 || from.deleted != 0)
      continue;
    uint32_t j = d2_slot_hash(from.id) & mask;
    while (fresh[j].used != 0)
      j = (j + 1) & mask;
    fresh[j] = from;
  }
  std::free(*table);
  *table = fresh;
  *capacity = new_capacity;
  *tombstones = 0;
  return true;
}

// Make room for one more slot by the load rule: allocate the first array,
// drop tombstones at the same capacity, or double when live slots fill half.
template <typename T>
bool make_room(T **table, uint32_t *capacity, uint32_t live, uint32_t *tombstones,
               uint32_t first) noexcept {
  if (*capacity == 0) {
    *table = static_cast<T *>(std::calloc(first, sizeof(T)));
    if (*table == nullptr)
      return false;
    *capacity = first;
    *tombstones = 0;
    return true;
  }
  if (!load_reached(live, *tombstones, *capacity))
    return true;
  uint32_t target = *capacity;
  if (static_cast<uint64_t>(live) * 2 >= *capacity) {
    if (*capacity > UINT32_MAX / 2)
      return false;
    target = *capacity * 2;
  }
  return rebuild_table(table, capacity, tombstones, target);
}

// The slot for a new id: the first tombstone on its probe sequence, else
// the empty slot ending it.  Null when neither exists; `*existing` is set
// instead when the id is already there.
template <typename T>
T *probe_insert(T *table, uint32_t capacity, uint32_t id, T **existing,
                bool *reuses_tombstone) noexcept {
  uint32_t mask = capacity - 1;
  uint32_t i = d2_slot_hash(id) & mask;
  T *tombstone = nullptr;
  *existing = nullptr;
  for (uint32_t n = 0; n < capacity; n++, i = (i + 1) & mask) {
    T *slot = &table[i];
    if (slot->used != 0 && slot->id == id) {
      *existing = slot;
      return nullptr;
    }
    if (slot->used == 0 && slot->deleted == 0) {
      *reuses_tombstone = tombstone != nullptr;
      return tombstone != nullptr ? tombstone : slot;
    }
    if (slot->deleted != 0 && tombstone == nullptr)
      tombstone = slot;
  }
  return nullptr;
}

// Records per pool chunk: a chunk is the most a pool holds unused.
constexpr int32_t k_pool_chunk = 256;
constexpr int32_t k_first_chunks = 8;

void *pool_at(const d2_pool *p, size_t size, int32_t index) noexcept {
  return p->chunks[index / k_pool_chunk] + static_cast<size_t>(index % k_pool_chunk) * size;
}

// The record of type T at the item's body index.
template <typename T>
T *body_at(const d2_pool &pool, const d2_item *item) noexcept {
  return static_cast<T *>(pool_at(&pool, sizeof(T), item->body));
}

// A record of `size` bytes, a freed one first; -1 without memory.
int32_t pool_take(d2_pool *p, size_t size) noexcept {
  if (p->free_next != 0) {
    int32_t index = p->free_next - 1;
    std::memcpy(&p->free_next, pool_at(p, size, index), sizeof p->free_next);
    p->live++;
    return index;
  }
  if (p->made == p->chunk_count * k_pool_chunk) {
    if (p->made > INT32_MAX - k_pool_chunk)
      return -1;
    void *array = p->chunks;
    if (!d2_reserve(&array, p->chunk_count, &p->chunk_capacity, k_first_chunks,
                    sizeof(uint8_t *)))
      return -1;
    p->chunks = static_cast<uint8_t **>(array);
    auto *chunk = static_cast<uint8_t *>(std::malloc(size * k_pool_chunk));
    if (chunk == nullptr)
      return -1;
    p->chunks[p->chunk_count++] = chunk;
  }
  p->live++;
  return p->made++;
}

void pool_give(d2_pool *p, size_t size, int32_t index) noexcept {
  std::memcpy(pool_at(p, size, index), &p->free_next, sizeof p->free_next);
  p->free_next = index + 1;
  p->live--;
}

// Every record free again; the chunks stay.
void pool_empty(d2_pool *p) noexcept {
  p->made = 0;
  p->free_next = 0;
  p->live = 0;
}

void pool_release(d2_pool *p) noexcept {
  for (int32_t i = 0; i < p->chunk_count; i++)
    std::free(p->chunks[i]);
  std::free(p->chunks);
  *p = {};
}

size_t body_size(int32_t kind) noexcept {
  switch (kind) {
  case D2_KIND_SHAPE:
    return sizeof(d2_cmd);
  case D2_KIND_TEXT:
    return sizeof(d2_label);
  case D2_KIND_IMAGE:
    return sizeof(d2_image);
  case D2_KIND_MARKERS:
  case D2_KIND_POLYLINE:
    return sizeof(d2_points);
  default:
    return 0;
  }
}

d2_pool *body_pool(d2_state *s, int32_t kind) noexcept {
  switch (kind) {
  case D2_KIND_SHAPE:
    return &s->shape_pool;
  case D2_KIND_TEXT:
    return &s->label_pool;
  case D2_KIND_IMAGE:
    return &s->image_pool;
  case D2_KIND_MARKERS:
  case D2_KIND_POLYLINE:
    return &s->points_pool;
  default:
    return nullptr;
  }
}

// The item's body, owned parts first, back to its pool.
void release_body(d2_state *s, d2_item *item) noexcept {
  d2_pool *pool = body_pool(s, item->kind);
  if (pool == nullptr || item->body < 0)
    return;
  d2_item_free_strings(s, item);
  pool_give(pool, body_size(item->kind), item->body);
  item->body = -1;
}

} // namespace

uint32_t d2_slot_hash(uint32_t id) noexcept {
  uint32_t h = id;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

d2_item *d2_item_find(d2_state *s, uint32_t id) noexcept {
  return find_slot(s->items, s->item_capacity, id);
}

d2_group *d2_group_find(d2_state *s, uint32_t id) noexcept {
  if (id == 0)
    return nullptr;
  return find_slot(s->groups, s->group_capacity, id);
}

void d2_points_free(d2_points *p) noexcept {
  std::free(p->x);
  std::free(p->y);
  std::free(p->sizes);
  std::free(p->colors);
  p->x = p->y = p->sizes = nullptr;
  p->colors = nullptr;
}

d2_cmd *d2_item_shape(const d2_state *s, const d2_item *item) noexcept {
  return body_at<d2_cmd>(s->shape_pool, item);
}
d2_label *d2_item_label(const d2_state *s, const d2_item *item) noexcept {
  return body_at<d2_label>(s->label_pool, item);
}
d2_image *d2_item_image(const d2_state *s, const d2_item *item) noexcept {
  return body_at<d2_image>(s->image_pool, item);
}
d2_points *d2_item_points(const d2_state *s, const d2_item *item) noexcept {
  return body_at<d2_points>(s->points_pool, item);
}

bool d2_item_set_kind(d2_state *s, d2_item *item, int32_t kind) noexcept {
  if (item->kind == kind && item->body >= 0)
    return true;
  d2_pool *pool = body_pool(s, kind);
  int32_t body = -1;
  if (pool != nullptr) {
    body = pool_take(pool, body_size(kind));
    if (body < 0)
      return false;
    std::memset(pool_at(pool, body_size(kind), body), 0, body_size(kind));
  }
  release_body(s, item);
  item->kind = static_cast<uint8_t>(kind);
  item->body = body;
  return true;
}

size_t d2_item_storage_bytes(const d2_state *s) noexcept {
  size_t bytes = sizeof(d2_item) * s->item_capacity;
  const d2_pool *pools[] = {&s->shape_pool, &s->label_pool, &s->image_pool, &s->points_pool};
  const size_t sizes[] = {sizeof(d2_cmd), sizeof(d2_label), sizeof(d2_image), sizeof(d2_points)};
  for (int32_t i = 0; i < 4; i++)
    bytes += static_cast<size_t>(pools[i]->chunk_count) * k_pool_chunk * sizes[i] +
             static_cast<size_t>(pools[i]->chunk_capacity) * sizeof(uint8_t *);
  return bytes;
}

void d2_item_free_strings(d2_state *s, d2_item *item) noexcept {
  if (item->kind == D2_KIND_TEXT) {
    d2_label *label = d2_item_label(s, item);
    std::free(label->text);
    label->text = nullptr;
  } else if (item->kind == D2_KIND_IMAGE) {
    d2_image *image = d2_item_image(s, item);
    std::free(image->source);
    std::free(image->pixels);
    image->source = nullptr;
    image->pixels = nullptr;
  } else if (item->kind == D2_KIND_MARKERS || item->kind == D2_KIND_POLYLINE) {
    d2_points_free(d2_item_points(s, item));
  }
}

d2_item *d2_item_upsert(d2_state *s, uint32_t id) noexcept {
  if (!make_room(&s->items, &s->item_capacity, s->item_count, &s->item_tombstones,
                 k_first_items))
    return nullptr;
  d2_item *existing = nullptr;
  bool reuses_tombstone = false;
  d2_item *slot = probe_insert(s->items, s->item_capacity, id, &existing, &reuses_tombstone);
  if (existing != nullptr) {
    d2_item_free_strings(s, existing);
    existing->row = -1;
    return existing;
  }
  if (slot == nullptr)
    return nullptr;
  if (reuses_tombstone)
    s->item_tombstones--;
  std::memset(slot, 0, sizeof *slot);
  slot->used = 1;
  slot->id = id;
  slot->row = -1;
  slot->body = -1;
  s->item_count++;
  return slot;
}

d2_group *d2_group_insert(d2_state *s, uint32_t id) noexcept {
  if (id == 0 || !make_room(&s->groups, &s->group_capacity, s->group_count,
                            &s->group_tombstones, k_first_groups))
    return nullptr;
  d2_group *existing = nullptr;
  bool reuses_tombstone = false;
  d2_group *slot = probe_insert(s->groups, s->group_capacity, id, &existing, &reuses_tombstone);
  if (existing != nullptr)
    return existing;
  if (slot == nullptr)
    return nullptr;
  if (reuses_tombstone)
    s->group_tombstones--;
  std::memset(slot, 0, sizeof *slot);
  slot->used = 1;
  slot->id = id;
  slot->scale = 1.0f;
  slot->scale_y = 1.0f;
  slot->opacity = 1.0f;
  slot->visible = 1;
  s->group_count++;
  return slot;
}

void d2_item_delete(d2_state *s, uint32_t id) noexcept {
  d2_item *item = d2_item_find(s, id);
  if (item == nullptr)
    return;
  release_body(s, item);
  item->kind = 0;
  item->row = -1;
  item->used = 0;
  item->deleted = 1;
  s->item_count--;
  s->item_tombstones++;
}

void d2_group_delete(d2_state *s, uint32_t id) noexcept {
  d2_group *group = d2_group_find(s, id);
  if (group == nullptr)
    return;
  group->used = 0;
  group->deleted = 1;
  s->group_count--;
  s->group_tombstones++;
}

void d2_scene_clear(d2_state *s) noexcept {
  for (uint32_t i = 0; s->items != nullptr && i < s->item_capacity; i++)
    if (s->items[i].used != 0)
      d2_item_free_strings(s, &s->items[i]);
  if (s->items != nullptr)
    std::memset(s->items, 0, sizeof(d2_item) * s->item_capacity);
  if (s->groups != nullptr)
    std::memset(s->groups, 0, sizeof(d2_group) * s->group_capacity);
  s->item_count = 0;
  s->item_tombstones = 0;
  s->group_count = 0;
  s->group_tombstones = 0;
  s->background_set = 0;
  for (d2_pool *p : {&s->shape_pool, &s->label_pool, &s->image_pool, &s->points_pool})
    pool_empty(p);
}

void d2_scene_free(d2_state *s) noexcept {
  d2_scene_clear(s);
  d2_hit_index_free(s);
  std::free(s->items);
  std::free(s->groups);
  for (d2_pool *p : {&s->shape_pool, &s->label_pool, &s->image_pool, &s->points_pool})
    pool_release(p);
  s->items = nullptr;
  s->groups = nullptr;
  s->item_capacity = 0;
  s->group_capacity = 0;
}

// An update may rewrite the item's built row in place only while that row
// is current and the item keeps its place in the draw order.
bool d2_can_patch_item(const d2_state *s, const d2_item *item, bool rebuild,
                       int32_t kind, uint32_t group, int32_t layer,
                       uint32_t order) noexcept {
  if (rebuild || item == nullptr || s->scene_built == 0 ||
      s->structure_revision != s->built_structure_revision || item->row < 0)
    return false;
  if (item->kind != kind || item->group != group || item->layer != layer ||
      item->order != order)
    return false;
  if (s->patch_count < k_d2_max_patches)
    return true;
  for (int32_t i = 0; i < s->patch_count; i++)
    if (s->patches[i].id == item->id)
      return true;
  return false;
}

namespace {

// The pending patch of item `id`, or null.
const d2_patch *pending_patch(const d2_state *s, uint32_t id) noexcept {
  for (int32_t i = 0; i < s->patch_count; i++)
    if (s->patches[i].id == id)
      return &s->patches[i];
  return nullptr;
}

// Whether an item of `kind` may come or go as a patch: the built scene is
// current and the frame can append or blank its row (marker sets and
// polylines span rows and are rebuilt).  The structure counters both move,
// so that the hit index, which follows the structure, is made again while
// the frame still patches.
bool can_restructure(d2_state *s, bool rebuild, int32_t kind, uint32_t id) noexcept {
  if (rebuild || s->scene_built == 0 || s->structure_revision != s->built_structure_revision ||
      (kind != D2_KIND_SHAPE && kind != D2_KIND_TEXT && kind != D2_KIND_IMAGE))
    return false;
  return s->patch_count < k_d2_max_patches || pending_patch(s, id) != nullptr;
}

void restructured(d2_state *s, d2_changes *changes) noexcept {
  s->structure_revision++;
  s->built_structure_revision = s->structure_revision;
  changes->patched = true;
}

} // namespace

bool d2_delete_item_patched(d2_state *s, d2_changes *changes, uint32_t id) noexcept {
  d2_item *item = d2_item_find(s, id);
  if (item == nullptr)
    return true;
  if (!can_restructure(s, changes->rebuild || s->carried_rebuild != 0, item->kind, id))
    return false;
  // An item added since the last frame has a pending patch of no row; one
  // not drawn has neither, and its going changes no pixel.
  if (item->row >= 0 || pending_patch(s, id) != nullptr)
    d2_record_patch(s, item);
  d2_item_delete(s, id);
  restructured(s, changes);
  return true;
}

void d2_record_patch(d2_state *s, const d2_item *item) noexcept {
  d2_record_point_patch(s, item, 0, 0);
}

void d2_record_point_patch(d2_state *s, const d2_item *item, int32_t start,
                           int32_t count) noexcept {
  d2_hit_note_patch(s, item->id);
  for (int32_t i = 0; i < s->patch_count; i++) {
    d2_patch &p = s->patches[i];
    if (p.id != item->id)
      continue;
    p.kind = item->kind;
    p.row = item->row;
    if (p.point_count == 0 || count == 0) {
      p.point_start = 0;
      p.point_count = 0;
    } else {
      int64_t end = std::max(int64_t{p.point_start} + p.point_count, int64_t{start} + count);
      p.point_start = std::min(p.point_start, start);
      p.point_count = static_cast<int32_t>(end - p.point_start);
    }
    return;
  }
  if (s->patch_count < k_d2_max_patches)
    s->patches[s->patch_count++] = {item->kind, item->row, item->id, start, count};
}

d2_item *d2_store_begin(d2_state *s, d2_changes *changes, const d2_item_op &op,
                        bool patchable, bool *patch) noexcept {
  d2_item *item = d2_item_find(s, op.id);
  *patch = patchable && d2_can_patch_item(s, item, changes->rebuild || s->carried_rebuild != 0,
                                          op.kind, op.group, op.layer, op.order);
  // A new item is appended by the frame as a patch of no row, unless a
  // deleted one of its id still waits for its row to be blanked.
  bool rebuild = changes->rebuild || s->carried_rebuild != 0;
  bool added = !*patch && patchable && item == nullptr &&
               can_restructure(s, rebuild, op.kind, op.id) &&
               (pending_patch(s, op.id) == nullptr || pending_patch(s, op.id)->row < 0);
  if (*patch) {
    d2_item_free_strings(s, item);
  } else {
    item = d2_item_upsert(s, op.id);
    if (item == nullptr)
      return nullptr;
  }
  if (!d2_item_set_kind(s, item, op.kind)) {
    // Its old body is gone already: the item goes rather than stay empty.
    d2_item_delete(s, op.id);
    changes->rebuild = true;
    s->patch_count = 0;
    return nullptr;
  }
  if (added) {
    *patch = true;
    restructured(s, changes);
  }
  item->group = op.group;
  item->layer = op.layer;
  item->order = op.order;
  return item;
}

void d2_store_end(d2_state *s, d2_changes *changes, d2_item *item, bool patch) noexcept {
  if (patch) {
    d2_record_patch(s, item);
    changes->patched = true;
  } else {
    changes->rebuild = true;
    s->patch_count = 0;
  }
}

bool d2_group_delete_contents(d2_state *s, uint32_t id) noexcept {
  if (d2_group_find(s, id) == nullptr)
    return true;
  // Per group slot: whether its chain reaches `id`, found once per slot.
  auto *mark = static_cast<uint8_t *>(std::calloc(s->group_capacity, 1));
  if (mark == nullptr)
    return false;
  for (uint32_t i = 0; i < s->group_capacity; i++) {
    if (s->groups[i].used == 0 || mark[i] != k_chain_unknown)
      continue;
    // Walk up, marking the walk, until the answer is known: `id` reached,
    // a missing parent, a known slot, or the walk meeting itself (a cycle
    // without `id`).  Then give every slot of the walk that answer.
    uint8_t answer = k_chain_outside;
    for (const d2_group *g = &s->groups[i];;) {
      uint32_t at = static_cast<uint32_t>(g - s->groups);
      if (g->id == id) {
        answer = k_chain_inside;
        break;
      }
      if (mark[at] != k_chain_unknown) {
        answer = mark[at] == k_chain_walking ? k_chain_outside : mark[at];
        break;
      }
      mark[at] = k_chain_walking;
      g = d2_group_find(s, g->parent);
      if (g == nullptr)
        break;
    }
    for (const d2_group *g = &s->groups[i]; g != nullptr; g = d2_group_find(s, g->parent)) {
      uint32_t at = static_cast<uint32_t>(g - s->groups);
      if (mark[at] != k_chain_walking)
        break;
      mark[at] = answer;
    }
  }
  mark[d2_group_find(s, id) - s->groups] = k_chain_inside;
  for (uint32_t i = 0; s->items != nullptr && i < s->item_capacity; i++) {
    const d2_item &item = s->items[i];
    if (item.used == 0)
      continue;
    const d2_group *g = d2_group_find(s, item.group);
    if (g != nullptr && mark[g - s->groups] == k_chain_inside)
      d2_item_delete(s, item.id);
  }
  for (uint32_t i = 0; i < s->group_capacity; i++)
    if (s->groups[i].used != 0 && mark[i] == k_chain_inside)
      d2_group_delete(s, s->groups[i].id);
  std::free(mark);
  return true;
}
