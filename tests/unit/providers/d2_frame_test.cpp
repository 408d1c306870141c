// SPDX-License-Identifier: GPL-3.0-or-later
// Frame assembly and group slots of "vesk-2d" on the headless GPU: group
// resolution along parent chains, how much each kind of change rebuilds,
// patches or re-uploads (read from the GPU object's versions), list and
// scene switches, the draw order and the pixels that come out.
#include <climits>
#include <cmath>
#include <vector>

#include "d2_test_support.h"
#include "gpu/vesk_gl.h"

namespace {

using namespace d2_test;

inline float g_scale = 1.0f;
inline uint8_t g_transparent = 0;
void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_r = 0, out->bg_g = 0, out->bg_b = 1, out->bg_a = 1;
  out->scale = g_scale;
  out->transparent = g_transparent;
}

// A shape command: kind, geometry, fill.
std::vector<float> cmd(float kind, std::vector<float> geo, std::vector<float> fill) {
  std::vector<float> f(32, 0.0f);
  f[0] = kind;
  for (size_t i = 0; i < geo.size(); i++)
    f[1 + i] = geo[i];
  for (size_t i = 0; i < 4; i++)
    f[12 + i] = fill[i];
  return f;
}

stream group(stream s, uint32_t id, uint32_t parent, int32_t layer, bool visible, uint32_t f) {
  return s.op(3).u32(id).u32(parent).u32(static_cast<uint32_t>(layer)).u32(visible ? 1 : 0).u32(f);
}

class D2Frame : public D2Drawn {
protected:
  void SetUp() override {
    g_scale = 1.0f;
    g_transparent = 0;
    create_drawn(surface_state);
  }
  std::vector<uint8_t> grab(int w = 32, int h = 32) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    if (!d2_grab_rgba(s, w, h, out.data()))
      out.clear();
    return out;
  }
  std::vector<uint8_t> pixel(const std::vector<uint8_t> &p, int x, int y, int w = 32) {
    const uint8_t *q = &p[(static_cast<size_t>(y) * w + x) * 4];
    return {q[0], q[1], q[2], q[3]};
  }
};

using rgba = std::vector<uint8_t>;
using rgba_f = std::vector<float>;

TEST_F(D2Frame, ChildOfAScaledParentLandsWhereTheChainSays) {
  // Group 1 at (10, 0) scale 2; group 2 inside at (5, 0), clip (0, 0, 10, 10)
  // in group 1's space; group 3 at (100, 100) scale 2 holds group 4 at
  // (7, 7) with clip (0, 0, 10, 10).
  std::vector<float> f = {10, 0, 2, 1, 0, 0, 0, 0,  5,   0,   1, 0.5f, 0, 0, 10, 10,
                          100, 100, 2, 1, 0, 0, 0, 0, 7, 7, 1, 1, 0, 0, 10, 10};
  stream ops;
  ops = group(ops, 1, 0, 3, true, 0);
  ops = group(ops, 2, 1, -1, true, 8);
  ops = group(ops, 3, 0, 0, true, 16);
  ops = group(ops, 4, 3, 0, true, 24);
  expect_ok(apply(ops, f));
  std::lock_guard<std::mutex> hold(s->lock);
  d2_resolved_group r;
  d2_resolve_group(&r, s, 2);
  EXPECT_FLOAT_EQ(1 * r.scale + r.x, 22.0f);
  EXPECT_FLOAT_EQ(r.opacity, 0.5f);
  EXPECT_EQ(r.layer_sum, 2);
  ASSERT_EQ(r.has_clip, 1);
  EXPECT_EQ(std::vector<float>(r.clip, r.clip + 4), (std::vector<float>{10, 0, 20, 20}));
  d2_resolve_group(&r, s, 4);
  EXPECT_EQ(std::vector<float>(r.clip, r.clip + 4), (std::vector<float>{100, 100, 20, 20}));
  d2_resolve_group(&r, s, 99); // no such group
  EXPECT_EQ(r.x, 0.0f);
  EXPECT_EQ(r.scale, 1.0f);
  EXPECT_EQ(r.visible, 1);
}

TEST_F(D2Frame, ClipsIntersectToAnActiveSliverAndHiddenChainsAreInvisible) {
  uint8_t has = 0;
  float acc[4] = {};
  const float a[4] = {0, 0, 10, 10}, b[4] = {20, 0, 10, 10}, none[4] = {5, 5, 0, 3};
  d2_intersect_clip(&has, acc, none);
  EXPECT_EQ(has, 0);
  d2_intersect_clip(&has, acc, a);
  d2_intersect_clip(&has, acc, b);
  EXPECT_EQ(has, 1);
  EXPECT_FLOAT_EQ(acc[0], 20.0f);
  EXPECT_FLOAT_EQ(acc[2], 0.0001f);
  EXPECT_FLOAT_EQ(acc[3], 10.0f);

  stream ops;
  ops = group(ops, 1, 0, 0, false, 0);
  ops = group(ops, 2, 1, 0, true, 0);
  ops = group(ops, 5, 6, 0, true, 0); // 5 and 6: each other's parent
  ops = group(ops, 6, 5, 0, true, 0);
  expect_ok(apply(ops, {3, 4, 1, 1, 0, 0, 0, 0}));
  std::lock_guard<std::mutex> hold(s->lock);
  d2_resolved_group r;
  d2_resolve_group(&r, s, 2);
  EXPECT_EQ(r.visible, 0);
  EXPECT_EQ(r.opacity, 0.0f);
  d2_resolve_group(&r, s, 5);
  EXPECT_FLOAT_EQ(r.x, 64 * 3.0f); // the cycle fills exactly 64 entries
  d2_group_find(s, 2)->scale = 0.0f; // not above 0.001: translates only
  d2_group_find(s, 1)->visible = 1;
  d2_resolve_group(&r, s, 2);
  EXPECT_FLOAT_EQ(r.scale, 1.0f);
  EXPECT_FLOAT_EQ(r.x, 6.0f);
}

TEST_F(D2Frame, SeventyNestedGroupsResolveWithTheInnermostSixtyFour) {
  stream ops;
  for (uint32_t id = 1; id <= 70; id++)
    ops = group(ops, id, id - 1, 1, true, 0);
  expect_ok(apply(ops, {1, 0, 1, 1, 0, 0, 0, 0}));
  std::lock_guard<std::mutex> hold(s->lock);
  d2_resolved_group r;
  d2_resolve_group(&r, s, 70);
  EXPECT_FLOAT_EQ(r.x, 64.0f);
  EXPECT_EQ(r.layer_sum, 64);
}

TEST_F(D2Frame, EmptyFrameIsTheClearColourAndListBackgroundsOverride) {
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(pixel(p, 3, 3), (rgba{0, 0, 255, 255}));
  std::vector<float> shapes = cmd(0, {}, {1, 0, 0, 0.5f});
  std::vector<float> second = cmd(0, {}, {0, 1, 0, 0.25f});
  std::vector<float> square = cmd(1, {4, 4, 8, 8}, {1, 1, 1, 1});
  shapes.insert(shapes.end(), second.begin(), second.end());
  shapes.insert(shapes.end(), square.begin(), square.end());
  expect_ok(call("submit", {fvec(shapes)}));
  expect_ok(call("commit"));
  p = grab();
  EXPECT_EQ(s->row_count, 1);
  EXPECT_EQ(pixel(p, 1, 1), (rgba{0, 255, 0, 255})); // later wins, alpha 1
  EXPECT_EQ(pixel(p, 6, 6), (rgba{255, 255, 255, 255}));
  g_transparent = 1;
  p = grab();
  EXPECT_EQ(pixel(p, 1, 1), (rgba{0, 64, 0, 64}));
  EXPECT_FALSE(d2_render(s, 32, 32, false));
  EXPECT_FALSE(d2_render(s, 0, 32, true));
  EXPECT_FALSE(d2_grab_rgba(s, 32, 32, nullptr));
}

// Ids 1..n as full shape items at layer 0, squares across the surface.
stream shape_items(uint32_t n, uint32_t grp = 0) {
  stream ops;
  for (uint32_t id = 1; id <= n; id++)
    ops.item(5, id, grp, 0, 0).u32((id - 1) * 32);
  return ops;
}
std::vector<float> shape_floats(uint32_t n, std::vector<float> fill = {1, 0, 0, 1}) {
  std::vector<float> f;
  for (uint32_t id = 1; id <= n; id++) {
    std::vector<float> c = cmd(1, {float(id - 1) * 4, 0, 4, 4}, fill);
    f.insert(f.end(), c.begin(), c.end());
  }
  return f;
}

TEST_F(D2Frame, EachKindOfChangeCostsOnlyWhatItMust) {
  expect_ok(apply(group(shape_items(4, 7), 7, 0, 0, true, 128),
                  [] {
                    auto f = shape_floats(4);
                    f.insert(f.end(), {0, 10, 1, 1, 0, 0, 0, 0});
                    return f;
                  }()));
  ASSERT_FALSE(grab().empty());
  vesk_gpu_2d *g = s->gpu;
  // Spare rows for new items follow, with the hidden slot after the groups.
  EXPECT_EQ(g->row_count, 4 + s->spare_rows);
  EXPECT_GT(s->spare_rows, 0);
  EXPECT_EQ(s->group_slot_count, 3);
  for (uint32_t id = 1; id <= 4; id++)
    EXPECT_GE(d2_item_find(s, id)->row, 0);
  uint64_t rows = g->rows_version, groups = g->groups_version;

  // Nothing changed: nothing rebuilt or uploaded.
  ASSERT_FALSE(grab().empty());
  EXPECT_EQ(g->rows_version, rows);
  EXPECT_EQ(g->groups_version, groups);
  EXPECT_FALSE(d2_needs_redraw(s));

  // One colour changed: exactly one row patched, groups untouched.
  expect_ok(apply(stream().item(5, 3, 7, 0, 0).u32(0),
                  cmd(1, {8, 0, 4, 4}, {0, 1, 0, 1})));
  std::vector<uint8_t> p = grab();
  EXPECT_EQ(g->rows_version, rows + 1);
  EXPECT_EQ(g->groups_version, groups);
  EXPECT_EQ(g->rows_uploaded, g->rows_version);
  EXPECT_EQ(s->patch_count, 0);
  EXPECT_EQ(pixel(p, 9, 11), (rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(p, 1, 11), (rgba{255, 0, 0, 255}));

  // A group move: only the group rows.
  expect_ok(apply(group(stream(), 7, 0, 0, true, 0), {0, 20, 1, 1, 0, 0, 0, 0}));
  p = grab();
  EXPECT_EQ(g->rows_version, rows + 1);
  EXPECT_EQ(g->groups_version, groups + 1);
  EXPECT_EQ(pixel(p, 1, 21), (rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(p, 1, 11), (rgba{0, 0, 255, 255}));

  // A deleted item: its row blanked, nothing else.
  expect_ok(apply(stream().op(8).u32(1)));
  p = grab();
  EXPECT_EQ(g->rows_version, rows + 2);
  EXPECT_EQ(g->groups_version, groups + 1);
  EXPECT_EQ(pixel(p, 1, 21), (rgba{0, 0, 255, 255}));

  // A structural change: a rebuild (rows and groups both re-handed).
  expect_ok(apply(stream().item(5, 2, 7, 0, 9).u32(0), cmd(1, {8, 8, 4, 4}, {1, 0, 0, 1})));
  ASSERT_FALSE(grab().empty());
  EXPECT_EQ(g->rows_version, rows + 3);
  EXPECT_EQ(g->groups_version, groups + 2);
  EXPECT_EQ(g->row_count, 3 + s->spare_rows);
}

TEST_F(D2Frame, GrabPerformsAPendingRebuildOnce) {
  expect_ok(apply(shape_items(2), shape_floats(2)));
  EXPECT_TRUE(d2_needs_redraw(s));
  ASSERT_FALSE(grab().empty());
  EXPECT_EQ(s->built_structure_revision, s->structure_revision);
  uint64_t rows = s->gpu->rows_version;
  // No window here, so the render fails at begin, after its assembly.
  EXPECT_FALSE(d2_render(s, 32, 32, true));
  EXPECT_EQ(s->gpu->rows_version, rows);
}

TEST_F(D2Frame, ListAndSceneSwitchesResetGroupsAndRebuild) {
  std::vector<float> f = shape_floats(1);
  f.insert(f.end(), {10, 10, 1, 1, 0, 0, 0, 0});
  expect_ok(apply(group(shape_items(1, 7), 7, 0, 0, true, 32), f));
  std::vector<uint8_t> p = grab();
  EXPECT_EQ(pixel(p, 11, 11), (rgba{255, 0, 0, 255}));
  EXPECT_EQ(s->scene_built, 1);
  // List mode: the same row drawn untransformed.
  expect_ok(call("submit", {fvec(shape_floats(1))}));
  expect_ok(call("commit"));
  ASSERT_EQ(s->scene_mode, 0);
  p = grab();
  EXPECT_EQ(s->scene_built, 0);
  EXPECT_EQ(s->gpu->group_row_count, 1);
  EXPECT_EQ(pixel(p, 1, 1), (rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(p, 11, 11), (rgba{0, 0, 255, 255}));
  // Back to the scene: a full rebuild.
  uint64_t rows = s->gpu->rows_version;
  expect_ok(apply(stream().op(2).u32(0), {0, 0, 0, 1}));
  p = grab();
  EXPECT_EQ(s->scene_built, 1);
  EXPECT_EQ(s->gpu->rows_version, rows + 1);
  EXPECT_EQ(pixel(p, 11, 11), (rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(p, 1, 1), (rgba{0, 0, 0, 255})); // the scene background
}

TEST_F(D2Frame, SortOrdersByKeyKindOrderThenIdAndSkipsHiddenGroups) {
  // Layer 5 in a group of layer -10 sorts before layer 0; equal keys by
  // order (unsigned) then id.
  stream ops;
  ops = group(ops, 1, 0, -10, true, 0);
  ops = group(ops, 2, 0, 0, false, 0);
  ops.item(5, 10, 0, 0, 4294967295u).u32(0);
  ops.item(5, 11, 0, 0, 1).u32(0);
  ops.item(5, 12, 1, 5, 0).u32(0);
  ops.item(5, 13, 0, 0, 1).u32(0);
  ops.item(5, 14, 2, 0, 0).u32(0); // hidden group
  ops.item(5, 15, 99, 0, 0).u32(0); // no such group: untransformed
  std::vector<float> f = cmd(1, {0, 0, 4, 4}, {1, 0, 0, 1});
  f.insert(f.end(), {0, 0, 1, 1, 0, 0, 0, 0});
  expect_ok(apply(ops, f));
  ASSERT_FALSE(grab().empty());
  EXPECT_EQ(d2_item_find(s, 12)->row, 0);
  EXPECT_EQ(d2_item_find(s, 15)->row, 1);
  EXPECT_EQ(d2_item_find(s, 11)->row, 2);
  EXPECT_EQ(d2_item_find(s, 13)->row, 3);
  EXPECT_EQ(d2_item_find(s, 10)->row, 4);
  EXPECT_EQ(d2_item_find(s, 14)->row, -1);
  ASSERT_EQ(s->slice_count, 2);
  EXPECT_EQ(s->slices[0].sort_key, -5);
  EXPECT_EQ(s->slices[1].row_start, 1);
  EXPECT_EQ(s->slices[1].row_len, 4);
}

TEST_F(D2Frame, WhatAFailedApplyChangedShowsAfterLaterPatchOnlyCalls) {
  // Three red squares side by side in group 7, drawn.  A call deletes the
  // first, recolours the second or moves the group, then fails; only
  // patch-only calls follow.  The screen must end up showing what ran.
  struct failure {
    const char *what;
    stream ops; // what runs, then what makes the call fail
    std::vector<float> floats;
    std::string message;
    bool grab_between; // a frame drawn between the failure and the patches
    bool empty_first;  // an empty call, and a frame, before the patches
    rgba first, second;
    int dy; // where the group ends up
  };
  const rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255}, white = {255, 255, 255, 255};
  const std::vector<float> ten(10, 0.0f);
  const std::vector<failure> failures = {
      {"delete, unknown opcode", stream().op(8).u32(1).op(22), {}, "Unknown scene opcode: 22",
       false, false, blue, red, 0},
      {"delete, truncated", stream().op(8).u32(1).op(5).u32(3), {},
       "Truncated scene-apply opcode stream", true, false, blue, red, 0},
      {"delete, floats beyond", stream().op(8).u32(1).item(5, 3, 7).u32(99), {},
       "scene-apply float offset out of bounds", false, false, blue, red, 0},
      {"delete, strings beyond", stream().op(8).u32(1).item(7, 4, 7).u32(0).u32(0).u32(99), ten,
       "scene-apply string offset out of bounds", true, false, blue, red, 0},
      {"recolour, unknown opcode", stream().item(5, 2, 7).u32(0).op(200),
       cmd(1, {4, 0, 4, 4}, {1, 1, 1, 1}), "Unknown scene opcode: 200", true, false, red, white,
       0},
      {"recolour, then an empty call", stream().item(5, 2, 7).u32(0).op(200),
       cmd(1, {4, 0, 4, 4}, {1, 1, 1, 1}), "Unknown scene opcode: 200", false, true, red, white,
       0},
      {"group move, unknown opcode", group(stream(), 7, 0, 0, true, 0).op(0),
       {0, 8, 1, 1, 0, 0, 0, 0}, "Unknown scene opcode: 0", false, false, red, red, 8},
  };
  for (const failure &c : failures) {
    SCOPED_TRACE(c.what);
    stream ops = group(stream().op(1), 7, 0, 0, true, 96);
    const stream items = shape_items(3, 7);
    ops.b.insert(ops.b.end(), items.b.begin(), items.b.end());
    std::vector<float> f = shape_floats(3);
    f.insert(f.end(), {0, 0, 1, 1, 0, 0, 0, 0});
    expect_ok(apply(ops, f));
    std::vector<uint8_t> p = grab();
    ASSERT_FALSE(p.empty());
    for (int x : {1, 5, 9})
      ASSERT_EQ(pixel(p, x, 1), red);

    expect_fail(apply(c.ops, c.floats), c.message);
    if (c.grab_between) {
      ASSERT_FALSE(grab().empty());
    }
    if (c.empty_first) {
      expect_ok(apply(stream()));
      p = grab();
      EXPECT_EQ(pixel(p, 1, 1 + c.dy), c.first);
      EXPECT_EQ(pixel(p, 5, 1 + c.dy), c.second);
    }
    // Patch-only calls: the third square turns green.
    for (int i = 0; i < 2; i++)
      expect_ok(apply(stream().item(5, 3, 7).u32(0), cmd(1, {8, 0, 4, 4}, {0, 1, 0, 1})));
    p = grab();
    EXPECT_EQ(pixel(p, 1, 1 + c.dy), c.first);
    EXPECT_EQ(pixel(p, 5, 1 + c.dy), c.second);
    EXPECT_EQ(pixel(p, 9, 1 + c.dy), (rgba{0, 255, 0, 255}));
    if (c.dy != 0) {
      EXPECT_EQ(pixel(p, 9, 1), blue);
    }
  }
}

TEST_F(D2Frame, ExtremeLayerSumsSaturateAndKeepTheirOrder) {
  // Item 1 (red) sits in group 2 under group 1; item 2 (green) is
  // ungrouped at layer 0 on the same square.  Sums past the 32-bit range
  // hold at its ends, so the red square stays on the side it belongs to.
  struct layer_case {
    int32_t parent, child, item;
    int32_t key; // item 1's sort key
  };
  for (const layer_case &c : std::vector<layer_case>{
           {0, INT32_MAX, 1, INT32_MAX},
           {INT32_MAX, INT32_MAX, 0, INT32_MAX},
           {0, INT32_MIN, -1, INT32_MIN},
           {INT32_MIN, INT32_MIN, 0, INT32_MIN},
           {INT32_MIN, INT32_MAX, 0, -1},
           {INT32_MAX, 1, INT32_MIN, -1}}) {
    stream ops;
    ops.op(1);
    ops = group(ops, 1, 0, c.parent, true, 0);
    ops = group(ops, 2, 1, c.child, true, 0);
    ops.item(5, 1, 2, c.item, 0).u32(8);
    ops.item(5, 2, 0, 0, 0).u32(40);
    std::vector<float> f = {0, 0, 1, 1, 0, 0, 0, 0};
    for (const std::vector<float> &fill : {rgba_f{1, 0, 0, 1}, rgba_f{0, 1, 0, 1}}) {
      const std::vector<float> square = cmd(1, {0, 0, 8, 8}, fill);
      f.insert(f.end(), square.begin(), square.end());
    }
    expect_ok(apply(ops, f));
    std::vector<uint8_t> p = grab();
    ASSERT_FALSE(p.empty());
    ASSERT_EQ(s->slice_count, 2) << c.parent << " " << c.child << " " << c.item;
    EXPECT_EQ(s->slices[c.key < 0 ? 0 : s->slice_count - 1].sort_key, c.key);
    rgba top = c.key > 0 ? rgba{255, 0, 0, 255} : rgba{0, 255, 0, 255};
    EXPECT_EQ(pixel(p, 4, 4), top) << c.parent << " " << c.child << " " << c.item;
  }
}

TEST_F(D2Frame, ListKindsThatAreNoNumberAreNeitherBackgroundNorShape) {
  // NaN, infinite and huge kinds are rows that draw nothing; only a kind
  // near 0 sets the background.
  std::vector<float> shapes;
  for (float kind : {NAN, INFINITY, -INFINITY, 3e38f, -3e38f}) {
    std::vector<float> c = cmd(kind, {0, 0, 32, 32}, {1, 0, 0, 1});
    shapes.insert(shapes.end(), c.begin(), c.end());
  }
  expect_ok(call("submit", {fvec(shapes)}));
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(s->row_count, 5);
  EXPECT_EQ(s->frame_background_set, 0);
  EXPECT_EQ(pixel(p, 4, 4), (rgba{0, 0, 255, 255}));
}

// A group scaled 3 across and 2 down holds a rectangle and a line 4 wide:
// the rectangle (2, 2, 4, 4) covers (6, 4) to (18, 12); the line along
// y = 10 lies along y = 20, 4 logical pixels wide while the group keeps
// strokes, 8 once it does not.
TEST_F(D2Frame, GroupRowsScaleAcrossAndDownApartAndKeepStrokes) {
  std::vector<float> f = cmd(1, {2, 2, 4, 4}, {1, 1, 1, 1});
  std::vector<float> line = cmd(4, {1, 10, 9, 10}, {0, 0, 0, 0});
  line[10] = 4;
  line[16] = line[17] = line[18] = line[19] = 1;
  f.insert(f.end(), line.begin(), line.end());
  f.insert(f.end(), {0, 0, 1, 1, 0, 0, 0, 0});
  stream ops = group(stream(), 1, 0, 0, true, 64);
  ops.item(5, 1, 1, 0, 0).u32(0);
  ops.item(5, 2, 1, 0, 1).u32(32);
  expect_ok(apply(ops, f));
  scale_group(1, 3, 2, true);
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  const float *row = s->gpu->group_rows + k_gpu_2d_group_floats * d2_group_find(s, 1)->slot;
  EXPECT_EQ(row[GPU_2D_GROUP_SCALE], 3.0f);
  EXPECT_EQ(row[GPU_2D_GROUP_SCALE_Y], 2.0f);
  EXPECT_EQ(row[GPU_2D_GROUP_KEEP_STROKES], 1.0f);
  const rgba white = {255, 255, 255, 255}, blue = {0, 0, 255, 255};
  // Pixel centres lie 1.5 logical pixels inside or outside each edge.
  EXPECT_EQ(pixel(p, 7, 5), white);
  EXPECT_EQ(pixel(p, 16, 10), white);
  EXPECT_EQ(pixel(p, 19, 5), blue);
  EXPECT_EQ(pixel(p, 7, 13), blue);
  EXPECT_EQ(pixel(p, 15, 19), white);
  EXPECT_EQ(pixel(p, 15, 20), white);
  EXPECT_EQ(pixel(p, 15, 16), blue);
  EXPECT_EQ(pixel(p, 15, 23), blue);
  scale_group(1, 3, 2, false);
  p = grab();
  EXPECT_EQ(pixel(p, 15, 17), white);
  EXPECT_EQ(pixel(p, 15, 22), white);
  EXPECT_EQ(pixel(p, 15, 14), blue);
  EXPECT_EQ(pixel(p, 15, 25), blue);
}

TEST_F(D2Frame, ScaleTwoDrawsLogicalPixels) {
  g_scale = 2.0f;
  expect_ok(call("submit", {fvec(cmd(1, {2, 2, 4, 4}, {1, 1, 1, 1}))}));
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab();
  EXPECT_EQ(pixel(p, 5, 5), (rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(p, 10, 10), (rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(p, 13, 13), (rgba{0, 0, 255, 255}));
}

} // namespace
