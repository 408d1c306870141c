// SPDX-License-Identifier: GPL-3.0-or-later
// Scene operations 12 to 21: bounds checks and their messages, what each
// stores, patch against rebuild, point ranges and deleting a group with
// everything below it; the forms whose coordinates are float32 bytes in
// the string pool store (bit for bit, non-finite values too) and draw
// what the float-pool forms do.

#include <cmath>
#include <cstring>
#include <limits>

#include "d2_test_support.h"

namespace {

using namespace d2_test;

constexpr float k_byte = 1.0f / 255.0f;

// A marker set of `n` points at x = 10 i, y = 20 i.
stream markers(uint32_t id, uint32_t n, uint32_t flags = D2_MARKERS_FILL, uint32_t group = 0,
               uint32_t first = 0, uint32_t colours_length = 0) {
  stream ops;
  ops.item(12, id, group).u32(D2_MARKER_DIAMOND).u32(flags).u32(n).u32(0xff0000ff).u32(0x80008000);
  ops.u32(first).u32(0).u32(colours_length);
  return ops;
}

std::vector<float> marker_floats(uint32_t n, float size = 6.0f) {
  std::vector<float> f = {size, 1.5f};
  for (uint32_t i = 0; i < n; i++)
    f.push_back(10.0f * static_cast<float>(i));
  for (uint32_t i = 0; i < n; i++)
    f.push_back(20.0f * static_cast<float>(i));
  return f;
}

struct bounds_case {
  const char *name;
  std::vector<uint8_t> ops;
  size_t floats;
  size_t strings;
  const char *message;
};

std::vector<uint8_t> cut(stream s, size_t drop) {
  s.b.resize(s.b.size() - drop);
  return s.b;
}

constexpr uint32_t k_fill_stroke = D2_MARKERS_FILL | D2_MARKERS_STROKE;

std::string le_bytes(const std::vector<float> &v) {
  std::string out(v.size() * 4, '\0');
  if (!v.empty())
    std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// A string pair: offset, then length.
struct pair {
  uint32_t offset, length;
};

stream &strings(stream &ops, std::initializer_list<pair> pairs) {
  for (const pair &p : pairs)
    ops.u32(p.offset).u32(p.length);
  return ops;
}

// Operation 19: as 12, then x, y and sizes pairs.
stream markers_bytes(uint32_t id, uint32_t n, uint32_t flags, pair colours, pair x, pair y,
                     pair sizes = {0, 0}) {
  stream ops;
  ops.item(19, id).u32(D2_MARKER_SQUARE).u32(flags).u32(n).u32(0xff0000ff).u32(0xff00ff00);
  ops.u32(0);
  return strings(ops, {colours, x, y, sizes});
}

// Operation 20: as 13, then x and y pairs.
stream polyline_bytes(uint32_t id, uint32_t n, uint32_t flags, pair x, pair y) {
  stream ops;
  ops.item(20, id).u32(flags).u32(n).u32(0xffff0000).u32(0x8000ff00).u32(0);
  return strings(ops, {x, y});
}

// Operation 21: item, start, count, x and y pairs.
stream points_bytes(uint32_t id, uint32_t start, uint32_t count, pair x, pair y) {
  stream ops;
  ops.op(21).u32(id).u32(start).u32(count);
  return strings(ops, {x, y});
}

void put_u32(stream *ops, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; i++)
    ops->b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}


TEST_F(D2, NewOpcodesCheckBoundsInOrder) {
  const bounds_case cases[] = {
      {"markers truncated", cut(markers(1, 2), 1), 100, 0, "Truncated scene-apply opcode stream"},
      {"markers floats", markers(1, 2).b, 5, 0, "scene-apply float offset out of bounds"},
      {"markers huge count", markers(1, 0xffffffffu).b, 100, 0,
       "scene-apply float offset out of bounds"},
      {"markers sizes counted", markers(1, 2, D2_MARKERS_SIZES).b, 6, 0,
       "scene-apply float offset out of bounds"},
      {"markers clip counted", markers(1, 2, D2_MARKERS_CLIP).b, 6, 0,
       "scene-apply float offset out of bounds"},
      {"markers strings", markers(1, 2, D2_MARKERS_COLORS, 0, 0, 9).b, 100, 8,
       "scene-apply string offset out of bounds"},
      {"markers colours short", markers(1, 2, D2_MARKERS_COLORS, 0, 0, 7).b, 100, 8,
       "scene-apply marker colours too short"},
      {"polyline truncated", cut(stream().item(13, 1).u32(0).u32(2).u32(0).u32(0).u32(0), 1), 100,
       0, "Truncated scene-apply opcode stream"},
      {"polyline floats", stream().item(13, 1).u32(D2_POLYLINE_CLIP).u32(2).u32(0).u32(0).u32(0).b,
       9, 0, "scene-apply float offset out of bounds"},
      {"points floats", stream().op(14).u32(1).u32(0).u32(3).u32(0).b, 5, 0,
       "scene-apply float offset out of bounds"},
      {"group floats", stream().op(15).u32(1).u32(0x78).u32(0).u32(0).u32(0).u32(0).b, 8, 0,
       "scene-apply float offset out of bounds"},
      {"delete contents truncated", cut(stream().op(16).u32(1), 1), 0, 0,
       "Truncated scene-apply opcode stream"},
      {"circle floats", stream().item(17, 1).u32(0x44).u32(0).u32(0).u32(0).b, 7, 0,
       "scene-apply float offset out of bounds"},
      {"raw floats", stream().item(18, 1).u32(1).u32(1).u32(1).u32(0).u32(4).b, 10, 4,
       "scene-apply float offset out of bounds"},
      {"raw strings", stream().item(18, 1).u32(0).u32(1).u32(1).u32(1).u32(4).b, 10, 4,
       "scene-apply string offset out of bounds"},
      {"raw too small", stream().item(18, 1).u32(0).u32(2).u32(1).u32(0).u32(7).b, 10, 8,
       "scene-apply raw RGBA buffer too small"},
      {"raw huge", stream().item(18, 1).u32(0).u32(0x7fffffff).u32(0x7fffffff).u32(0).u32(8).b,
       10, 8, "scene-apply raw RGBA buffer too small"},
      {"markers truncated", cut(markers_bytes(1, 2, 0, {}, {0, 8}, {0, 8}), 1), 6, 8,
       "Truncated scene-apply opcode stream"},
      {"markers clip floats", markers_bytes(1, 2, D2_MARKERS_CLIP, {}, {0, 8}, {0, 8}).b, 5, 8,
       "scene-apply float offset out of bounds"},
      {"markers colours pair", markers_bytes(1, 2, 0, {0, 9}, {0, 8}, {0, 8}).b, 2, 8,
       "scene-apply string offset out of bounds"},
      {"markers x pair", markers_bytes(1, 2, 0, {}, {4, 8}, {0, 8}).b, 2, 8,
       "scene-apply string offset out of bounds"},
      {"markers sizes pair", markers_bytes(1, 2, 0, {}, {0, 8}, {0, 8}, {1, 8}).b, 2, 8,
       "scene-apply string offset out of bounds"},
      {"markers x ragged", markers_bytes(1, 2, 0, {}, {0, 7}, {0, 8}).b, 2, 8,
       "scene-apply float bytes not a multiple of 4"},
      {"markers y short", markers_bytes(1, 2, 0, {}, {0, 8}, {0, 4}).b, 2, 8,
       "scene-apply float bytes too short"},
      {"markers sizes short", markers_bytes(1, 2, D2_MARKERS_SIZES, {}, {0, 8}, {0, 8}, {0, 4}).b,
       2, 8, "scene-apply float bytes too short"},
      {"markers colours short", markers_bytes(1, 2, D2_MARKERS_COLORS, {0, 7}, {0, 8}, {0, 8}).b,
       2, 8, "scene-apply marker colours too short"},
      {"polyline truncated", cut(polyline_bytes(1, 2, 0, {0, 8}, {0, 8}), 1), 2, 8,
       "Truncated scene-apply opcode stream"},
      {"polyline clip floats", polyline_bytes(1, 2, D2_POLYLINE_CLIP, {0, 8}, {0, 8}).b, 5, 8,
       "scene-apply float offset out of bounds"},
      {"polyline y pair", polyline_bytes(1, 2, 0, {0, 8}, {8, 8}).b, 2, 8,
       "scene-apply string offset out of bounds"},
      {"polyline x ragged", polyline_bytes(1, 2, 0, {0, 6}, {0, 8}).b, 2, 8,
       "scene-apply float bytes not a multiple of 4"},
      {"polyline y short", polyline_bytes(1, 3, 0, {0, 12}, {0, 8}).b, 2, 12,
       "scene-apply float bytes too short"},
      {"points truncated", cut(points_bytes(1, 0, 2, {0, 8}, {0, 8}), 1), 0, 8,
       "Truncated scene-apply opcode stream"},
      {"points x pair", points_bytes(1, 0, 2, {0, 9}, {0, 8}).b, 0, 8,
       "scene-apply string offset out of bounds"},
      {"points y ragged", points_bytes(1, 0, 2, {0, 8}, {0, 5}).b, 0, 8,
       "scene-apply float bytes not a multiple of 4"},
      {"points x short", points_bytes(1, 0, 3, {0, 8}, {0, 12}).b, 0, 12,
       "scene-apply float bytes too short"},
      {"unknown", stream().op(22).b, 0, 0, "Unknown scene opcode: 22"},
  };
  for (const bounds_case &c : cases) {
    SCOPED_TRACE(c.name);
    stream ops;
    ops.b = c.ops;
    expect_fail(apply(ops, std::vector<float>(c.floats, 1.0f), std::string(c.strings, 'x')),
                c.message);
    EXPECT_EQ(s->item_count, 0u);
    EXPECT_EQ(s->group_count, 0u);
  }
}

TEST_F(D2, MarkerSetStoresCopiesOfItsArrays) {
  std::vector<float> f = marker_floats(3);
  f.insert(f.end(), {4, 5, 6});    // sizes
  f.insert(f.end(), {1, 2, 3, 4}); // clip
  std::string colours("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
  uint32_t flags = D2_MARKERS_SIZES | D2_MARKERS_CLIP | D2_MARKERS_COLORS | D2_MARKERS_STROKE;
  expect_ok(apply(markers(7, 3, flags, 4, 0, 12), f, colours));
  d2_item *item = d2_item_find(s, 7);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->kind, D2_KIND_MARKERS);
  EXPECT_EQ(item->group, 4u);
  const d2_points &p = *d2_item_points(s, item);
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(p.shape, D2_MARKER_DIAMOND);
  EXPECT_EQ(p.flags, flags | D2_MARKERS_FILL); // colours imply the fill
  EXPECT_EQ(p.size, 6.0f);
  EXPECT_EQ(p.width, 1.5f);
  EXPECT_EQ(p.fill[0], 0.0f); // no fill bit given: the fill colour is off
  EXPECT_EQ(p.stroke[1], 0x80 * k_byte);
  EXPECT_EQ(p.x[2], 20.0f);
  EXPECT_EQ(p.y[2], 40.0f);
  EXPECT_EQ(p.sizes[1], 5.0f);
  EXPECT_EQ(p.clip[3], 4.0f);
  EXPECT_EQ(p.colors[1], 0x08070605u);
  EXPECT_NE(p.x, float_pool.data() + 2);
  EXPECT_EQ(s->structure_revision, 1u);
}

TEST_F(D2, PolylineCircleAndRawImageStore) {
  stream ops;
  ops.item(13, 1).u32(D2_POLYLINE_FILL | D2_POLYLINE_CLIP).u32(2);
  ops.u32(0xff0000ff).u32(0x40ff0000).u32(0);
  ops.item(17, 2).u32(0x47).u32(0xff00ff00).u32(0xffff0000).u32(10);
  ops.item(18, 3, 0, 2, 5).u32(18).u32(2).u32(1).u32(0).u32(8);
  ops.item(18, 4).u32(18).u32(0).u32(5).u32(0).u32(0);
  std::vector<float> f = {3, 50, 0, 10, 5, 15, 7, 8, 9, 10, /* circle */ 30, 40, 5, 2, 1, 1, 60, 60,
                          /* image */ 1, 2, 3, 4, 0.5f, 0.75f, 0, 0, 0, 0};
  std::string pixels("\xff\x00\x00\xff\x00\xff\x00\xff", 8);
  expect_ok(apply(ops, f, pixels));

  const d2_points &line = *d2_item_points(s, d2_item_find(s, 1));
  EXPECT_EQ(d2_item_find(s, 1)->kind, D2_KIND_POLYLINE);
  EXPECT_EQ(line.count, 2);
  EXPECT_EQ(line.width, 3.0f);
  EXPECT_EQ(line.baseline, 50.0f);
  EXPECT_EQ(line.x[1], 10.0f);
  EXPECT_EQ(line.y[1], 15.0f);
  EXPECT_EQ(line.clip[0], 7.0f);
  EXPECT_EQ(line.stroke[0], 1.0f);
  EXPECT_EQ(line.fill[3], 0x40 * k_byte);

  const float *c = d2_item_shape(s, d2_item_find(s, 2))->f;
  EXPECT_EQ(c[D2_SLOT_KIND], static_cast<float>(D2_SHAPE_CIRCLE));
  EXPECT_EQ(c[D2_SLOT_X], 30.0f);
  EXPECT_EQ(c[D2_SLOT_RADIUS], 5.0f);
  EXPECT_EQ(c[D2_SLOT_LINE_WIDTH], 2.0f);
  EXPECT_EQ(c[D2_SLOT_FILL + 1], 1.0f);
  EXPECT_EQ(c[D2_SLOT_STROKE + 2], 1.0f);
  EXPECT_EQ(c[D2_SLOT_CLIP + 3], 60.0f);

  const d2_item *raw = d2_item_find(s, 3);
  EXPECT_EQ(raw->kind, D2_KIND_IMAGE);
  EXPECT_EQ(raw->layer, 2);
  EXPECT_EQ(raw->order, 5u);
  EXPECT_EQ(d2_item_image(s, raw)->raw, 1);
  EXPECT_EQ(d2_item_image(s, raw)->pixel_width, 2);
  EXPECT_EQ(d2_item_image(s, raw)->pixel_height, 1);
  ASSERT_NE(d2_item_image(s, raw)->pixels, nullptr);
  EXPECT_EQ(std::memcmp(d2_item_image(s, raw)->pixels, pixels.data(), 8), 0);
  EXPECT_EQ(d2_item_image(s, raw)->key, d2_raw_image_key(d2_item_image(s, raw)->pixels, 2, 1));
  EXPECT_EQ(d2_item_image(s, raw)->opacity, 0.75f);
  // No pixels: an item that draws nothing.
  const d2_item *empty = d2_item_find(s, 4);
  EXPECT_EQ(d2_item_image(s, empty)->raw, 1);
  EXPECT_EQ(d2_item_image(s, empty)->pixels, nullptr);
}

TEST_F(D2, MarkerUpdatesPatchUnlessTheCountChanges) {
  expect_ok(apply(markers(1, 3), marker_floats(3)));
  mark_built();
  struct step {
    const char *name;
    uint32_t n;
    bool patched;
  } steps[] = {{"same count", 3, true}, {"other count", 4, false}};
  for (const step &st : steps) {
    SCOPED_TRACE(st.name);
    mark_built();
    uint64_t structure = s->structure_revision;
    expect_ok(apply(markers(1, st.n), marker_floats(st.n, 9.0f)));
    EXPECT_EQ(s->structure_revision, structure + (st.patched ? 0 : 1));
    EXPECT_EQ(d2_item_points(s, d2_item_find(s, 1))->size, 9.0f);
    if (st.patched) {
      ASSERT_EQ(s->patch_count, 1);
      EXPECT_EQ(s->patches[0].point_count, 0);
    }
  }
}

TEST_F(D2, PointRangesPatchAndMerge) {
  expect_ok(apply(markers(1, 10), marker_floats(10)));
  mark_built();
  auto range = [](uint32_t start, uint32_t count) {
    return stream().op(14).u32(1).u32(start).u32(count).u32(0);
  };
  expect_ok(apply(range(2, 2), {100, 101, 200, 201}));
  expect_ok(apply(range(6, 1), {106, 206}));
  const d2_points &p = *d2_item_points(s, d2_item_find(s, 1));
  EXPECT_EQ(p.x[3], 101.0f);
  EXPECT_EQ(p.y[2], 200.0f);
  EXPECT_EQ(p.x[6], 106.0f);
  EXPECT_EQ(p.x[4], 40.0f);
  ASSERT_EQ(s->patch_count, 1);
  EXPECT_EQ(s->patches[0].point_start, 2);
  EXPECT_EQ(s->patches[0].point_count, 5);
  EXPECT_EQ(s->structure_revision, 1u);

  expect_fail(apply(range(9, 2), {1, 2, 3, 4}), "scene-apply point range out of bounds");
  expect_fail(apply(stream().op(14).u32(1).u32(0xffffffffu).u32(1).u32(0), {1, 2}),
              "scene-apply point range out of bounds");
  EXPECT_EQ(p.x[9], 90.0f);
  // An absent item, or one of another kind, is no error.
  expect_ok(apply(stream().item(17, 2).u32(1).u32(0).u32(0).u32(0), {1, 1, 1}));
  expect_ok(apply(stream().op(14).u32(2).u32(0).u32(1).u32(0), {5, 5}));
  expect_ok(apply(stream().op(14).u32(3).u32(0).u32(1).u32(0), {5, 5}));
}

TEST_F(D2, GroupUpdateKeepsWhatItDoesNotName) {
  stream make;
  make.op(3).u32(5).u32(2).u32(7).u32(1).u32(0);
  expect_ok(apply(make, {10, 20, 2, 0.5f, 1, 2, 3, 4}));
  struct step {
    const char *name;
    uint32_t mask, parent;
    int32_t layer;
    uint32_t flags;
    std::vector<float> f;
    bool rebuild;
  } steps[] = {
      {"translate", 1u << 3, 0, 0, 0, {30, 40}, false},
      {"scale apart", 1u << 4, 0, 0, 0, {3, 0.0005f}, false},
      {"opacity and clip", (1u << 5) | (1u << 6), 0, 0, 0, {0.25f, 5, 6, 7, 8}, false},
      {"keep strokes", 1u << 7, 9, 9, 2, {}, false},
      {"hide", 1u << 2, 0, 0, 0, {}, true},
      {"reparent", 1u << 0, 3, 0, 0, {}, true},
      {"layer", 1u << 1, 0, -4, 0, {}, true},
  };
  for (const step &st : steps) {
    SCOPED_TRACE(st.name);
    uint64_t structure = s->structure_revision, groups = s->group_revision;
    stream ops;
    ops.op(15).u32(5).u32(st.mask).u32(st.parent).u32(static_cast<uint32_t>(st.layer));
    ops.u32(st.flags).u32(0);
    expect_ok(apply(ops, st.f));
    EXPECT_EQ(s->structure_revision, structure + (st.rebuild ? 1 : 0));
    EXPECT_EQ(s->group_revision, groups + 1);
  }
  const d2_group *g = d2_group_find(s, 5);
  EXPECT_EQ(g->x, 30.0f);
  EXPECT_EQ(g->y, 40.0f);
  EXPECT_EQ(g->scale, 3.0f);
  EXPECT_EQ(g->scale_y, 1.0f);
  EXPECT_EQ(g->opacity, 0.25f);
  EXPECT_EQ(g->clip[2], 7.0f);
  EXPECT_EQ(g->keep_strokes, 1);
  EXPECT_EQ(g->visible, 0);
  EXPECT_EQ(g->parent, 3u);
  EXPECT_EQ(g->layer, -4);

  // An absent group is made with the defaults first; group 0 is nothing.
  expect_ok(apply(stream().op(15).u32(6).u32(1u << 5).u32(0).u32(0).u32(0).u32(0), {0.5f}));
  const d2_group *made = d2_group_find(s, 6);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->opacity, 0.5f);
  EXPECT_EQ(made->scale, 1.0f);
  EXPECT_EQ(made->visible, 1);
  expect_ok(apply(stream().op(15).u32(0).u32(0xff).u32(0).u32(0).u32(0).u32(0),
                  std::vector<float>(9, 1.0f)));
  EXPECT_EQ(s->group_count, 2u);
}

TEST_F(D2, DeletingAGroupWithContentsTakesItsSubtree) {
  // 1 <- 2 <- 3, 4 alone, and 5 <-> 6 a cycle below nothing.
  const uint32_t parents[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 0}, {5, 6}, {6, 5}};
  stream ops;
  std::vector<float> f(8, 0.0f);
  for (const auto &pg : parents)
    ops.op(3).u32(pg[0]).u32(pg[1]).u32(0).u32(1).u32(0);
  for (uint32_t g = 1; g <= 6; g++)
    ops.item(17, 100 + g, g).u32(1).u32(0xffffffff).u32(0).u32(0);
  ops.item(17, 200, 0).u32(1).u32(0xffffffff).u32(0).u32(0);
  expect_ok(apply(ops, f));
  ASSERT_EQ(s->item_count, 7u);
  struct step {
    uint32_t group;
    std::vector<uint32_t> gone_groups, kept_groups;
  } steps[] = {
      {2, {2, 3}, {1, 4, 5, 6}},
      {99, {}, {1, 4, 5, 6}},
      {5, {5, 6}, {1, 4}},
  };
  for (const step &st : steps) {
    SCOPED_TRACE(st.group);
    uint64_t structure = s->structure_revision;
    expect_ok(apply(stream().op(16).u32(st.group)));
    EXPECT_EQ(s->structure_revision, structure + 1);
    for (uint32_t g : st.gone_groups) {
      EXPECT_EQ(d2_group_find(s, g), nullptr) << g;
      EXPECT_EQ(d2_item_find(s, 100 + g), nullptr) << g;
    }
    for (uint32_t g : st.kept_groups) {
      EXPECT_NE(d2_group_find(s, g), nullptr) << g;
      EXPECT_NE(d2_item_find(s, 100 + g), nullptr) << g;
    }
    EXPECT_NE(d2_item_find(s, 200), nullptr);
  }
}

const d2_points &points_of(d2_state *s, uint32_t id) { return *d2_item_points(s, d2_item_find(s, id)); }

void expect_same_points(const d2_points &a, const d2_points &b) {
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(a.shape, b.shape);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(std::memcmp(&a.size, &b.size, 2 * sizeof(float)), 0);
  EXPECT_EQ(a.baseline, b.baseline);
  EXPECT_EQ(std::memcmp(a.fill, b.fill, sizeof a.fill), 0);
  EXPECT_EQ(std::memcmp(a.stroke, b.stroke, sizeof a.stroke), 0);
  EXPECT_EQ(std::memcmp(a.clip, b.clip, sizeof a.clip), 0);
  size_t n = static_cast<size_t>(a.count) * sizeof(float);
  EXPECT_EQ(std::memcmp(a.x, b.x, n), 0);
  EXPECT_EQ(std::memcmp(a.y, b.y, n), 0);
  ASSERT_EQ(a.sizes == nullptr, b.sizes == nullptr);
  if (a.sizes != nullptr) {
    EXPECT_EQ(std::memcmp(a.sizes, b.sizes, n), 0);
  }
  ASSERT_EQ(a.colors == nullptr, b.colors == nullptr);
  if (a.colors != nullptr) {
    EXPECT_EQ(std::memcmp(a.colors, b.colors, n), 0);
  }
}

const float k_inf = std::numeric_limits<float>::infinity();
const float k_nan = std::numeric_limits<float>::quiet_NaN();
const std::vector<float> k_x = {1.5f, -2.25f, k_nan}, k_y = {3e9f, k_inf, 0.1f},
                         k_sizes = {4, 5, 6}, k_clip = {1, 2, 30, 40};

TEST_F(D2, ByteFormsStoreWhatTheFloatFormsStore) {
  // Item 1 from the float pool, item 2 from bytes; a pad byte first so
  // that the floats are read unaligned.
  uint32_t flags = k_fill_stroke | D2_MARKERS_SIZES | D2_MARKERS_CLIP | D2_MARKERS_COLORS;
  std::string colours("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
  std::string pool = colours + "p" + le_bytes(k_x) + le_bytes(k_y) + le_bytes(k_sizes);
  stream ops;
  ops.item(12, 1).u32(D2_MARKER_SQUARE).u32(flags).u32(3).u32(0xff0000ff).u32(0xff00ff00);
  ops.u32(0).u32(0).u32(12);
  std::vector<float> f = {6, 1.5f};
  f.insert(f.end(), k_x.begin(), k_x.end());
  f.insert(f.end(), k_y.begin(), k_y.end());
  f.insert(f.end(), k_sizes.begin(), k_sizes.end());
  f.insert(f.end(), k_clip.begin(), k_clip.end());
  uint32_t bytes_floats = static_cast<uint32_t>(f.size());
  f.insert(f.end(), {6, 1.5f});
  f.insert(f.end(), k_clip.begin(), k_clip.end());
  stream b = markers_bytes(2, 3, flags, {0, 12}, {13, 12}, {25, 12}, {37, 12});
  put_u32(&b, 37, bytes_floats);
  ops.b.insert(ops.b.end(), b.b.begin(), b.b.end());

  // Polylines 3 (floats) and 4 (bytes, longer strings than the count).
  uint32_t line_floats = static_cast<uint32_t>(f.size());
  f.insert(f.end(), {2, 50});
  f.insert(f.end(), k_x.begin(), k_x.begin() + 2);
  f.insert(f.end(), k_y.begin(), k_y.begin() + 2);
  f.insert(f.end(), k_clip.begin(), k_clip.end());
  ops.item(13, 3).u32(D2_POLYLINE_CLIP | D2_POLYLINE_FILL).u32(2).u32(0xffff0000);
  ops.u32(0x8000ff00).u32(line_floats);
  uint32_t line_bytes_floats = static_cast<uint32_t>(f.size());
  f.insert(f.end(), {2, 50});
  f.insert(f.end(), k_clip.begin(), k_clip.end());
  stream l = polyline_bytes(4, 2, D2_POLYLINE_CLIP | D2_POLYLINE_FILL, {13, 12}, {25, 12});
  put_u32(&l, 33, line_bytes_floats);
  ops.b.insert(ops.b.end(), l.b.begin(), l.b.end());
  expect_ok(apply(ops, f, pool));
  ASSERT_EQ(s->item_count, 4u);
  expect_same_points(points_of(s, 1), points_of(s, 2));
  expect_same_points(points_of(s, 3), points_of(s, 4));
  EXPECT_EQ(d2_item_find(s, 2)->kind, D2_KIND_MARKERS);
  EXPECT_EQ(d2_item_find(s, 4)->kind, D2_KIND_POLYLINE);
  EXPECT_TRUE(std::isnan(points_of(s, 2).x[2]));
  EXPECT_EQ(points_of(s, 4).y[1], k_inf);
}

TEST_F(D2, BytePointRangesPatchLikeFloatRanges) {
  std::vector<float> f = {6, 1};
  for (int i = 0; i < 8; i++)
    f.push_back(static_cast<float>(i));
  stream ops;
  for (uint32_t id = 1; id <= 2; id++)
    ops.item(12, id).u32(0).u32(D2_MARKERS_FILL).u32(4).u32(0).u32(0).u32(0).u32(0).u32(0);
  expect_ok(apply(ops, f));
  mark_built();
  expect_ok(apply(stream().op(14).u32(1).u32(1).u32(2).u32(0), {k_x[0], k_x[1], k_y[0], k_y[1]}));
  expect_ok(apply(points_bytes(2, 1, 2, {1, 8}, {9, 8}), {}, "p" + le_bytes({k_x[0], k_x[1]}) +
                                                                  le_bytes({k_y[0], k_y[1]})));
  ASSERT_EQ(s->item_count, 2u);
  expect_same_points(points_of(s, 1), points_of(s, 2));
  EXPECT_EQ(s->structure_revision, 1u);
  ASSERT_EQ(s->patch_count, 2);
  EXPECT_EQ(s->patches[1].point_start, 1);
  EXPECT_EQ(s->patches[1].point_count, 2);

  const std::string eight(8, '\0');
  expect_fail(apply(points_bytes(2, 3, 2, {0, 8}, {0, 8}), {}, eight),
              "scene-apply point range out of bounds");
  EXPECT_EQ(points_of(s, 2).x[3], 3.0f);
  // An absent item is no error.
  expect_ok(apply(points_bytes(9, 0, 2, {0, 8}, {0, 8}), {}, eight));
}

constexpr int k_w = 48, k_h = 40;

void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_a = 1;
  out->scale = 1;
}

class D2BytesDrawn : public D2Drawn {
protected:
  void SetUp() override { create_drawn(surface_state); }
  std::vector<uint8_t> grab() {
    std::vector<uint8_t> out(size_t{k_w} * k_h * 4);
    EXPECT_TRUE(d2_grab_rgba(s, k_w, k_h, out.data()));
    return out;
  }
};

TEST_F(D2BytesDrawn, ByteFormsDrawTheFloatFormsPixels) {
  const std::vector<float> x = {6.3f, 20.2f, 34.4f}, y = {8.2f, 30.1f, 20.3f}, sizes = {7, 9, 11};
  std::vector<float> f = {5, 1.5f};
  f.insert(f.end(), x.begin(), x.end());
  f.insert(f.end(), y.begin(), y.end());
  f.insert(f.end(), sizes.begin(), sizes.end());
  uint32_t line = static_cast<uint32_t>(f.size());
  f.insert(f.end(), {2, 0});
  f.insert(f.end(), x.begin(), x.end());
  f.insert(f.end(), y.begin(), y.end());
  stream pooled;
  pooled.item(12, 1, 0, 1).u32(D2_MARKER_SQUARE).u32(k_fill_stroke | D2_MARKERS_SIZES).u32(3);
  pooled.u32(0xff0000ff).u32(0xff00ff00).u32(0).u32(0).u32(0);
  pooled.item(13, 2).u32(0).u32(3).u32(0xffff0000).u32(0x8000ff00).u32(line);
  expect_ok(apply(pooled, f));
  std::vector<uint8_t> want = grab();
  size_t lit = 0;
  for (size_t i = 0; i < want.size(); i += 4)
    lit += want[i] != 0 || want[i + 1] != 0 ? 1 : 0;
  EXPECT_GT(lit, 100u);

  std::string pool = le_bytes(x) + le_bytes(y) + le_bytes(sizes);
  stream bytes = markers_bytes(1, 3, k_fill_stroke | D2_MARKERS_SIZES, {}, {0, 12}, {12, 12},
                               {24, 12});
  put_u32(&bytes, 9, 1); // layer 1, as above
  stream line_bytes = polyline_bytes(2, 3, 0, {0, 12}, {12, 12});
  put_u32(&line_bytes, 33, 2);
  bytes.b.insert(bytes.b.end(), line_bytes.b.begin(), line_bytes.b.end());
  expect_ok(apply(stream().op(1)));
  expect_ok(apply(bytes, {5, 1.5f, 2, 0}, pool));
  EXPECT_EQ(grab(), want);
}

} // namespace
