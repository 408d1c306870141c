// SPDX-License-Identifier: GPL-3.0-or-later
// Scene operations 12 to 18: bounds checks and their messages, what each
// stores, patch against rebuild, point ranges and deleting a group with
// everything below it.

#include <cstring>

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
      {"unknown", stream().op(19).b, 0, 0, "Unknown scene opcode: 19"},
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

} // namespace
