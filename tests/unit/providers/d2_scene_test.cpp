// SPDX-License-Identifier: GPL-3.0-or-later
// The retained scene's tables and change tracking, driven by "scene-apply"
// streams: growth and tombstones, deletes, clear, patches and rebuilds.

#include "d2_test_support.h"

namespace {

using namespace d2_test;

// Shape items for ids [first, first + n): each an opcode 5 reading the
// 32 floats at 0.
stream shapes(uint32_t first, uint32_t n, uint32_t group = 0, int32_t layer = 0,
              uint32_t order = 0) {
  stream out;
  for (uint32_t id = first; id < first + n; id++)
    out.item(5, id, group, layer, order).u32(0);
  return out;
}

stream deletes(uint32_t first, uint32_t n) {
  stream out;
  for (uint32_t id = first; id < first + n; id++)
    out.op(8).u32(id);
  return out;
}

const std::vector<float> k_cmd(32, 1.0f);

TEST_F(D2, ItemTableDoublesOnThe308thInsert) {
  expect_ok(apply(shapes(1, 307), k_cmd));
  EXPECT_EQ(s->item_capacity, 512u);
  EXPECT_EQ(s->item_count, 307u);
  expect_ok(apply(shapes(308, 1), k_cmd));
  EXPECT_EQ(s->item_capacity, 1024u);
  EXPECT_EQ(s->item_count, 308u);
  for (uint32_t id = 1; id <= 308; id++)
    ASSERT_NE(d2_item_find(s, id), nullptr) << id;
  EXPECT_EQ(d2_item_find(s, 309), nullptr);
}

TEST_F(D2, TombstonesAreDroppedAtTheSameCapacity) {
  for (bool update : {false, true}) {
    expect_ok(apply(stream().op(1)));
    expect_ok(apply(shapes(1, 307), k_cmd));
    expect_ok(apply(deletes(1, 107)));
    ASSERT_EQ(s->item_count, 200u);
    ASSERT_EQ(s->item_tombstones, 107u);
    // An update of an existing id obeys the load rule too.
    expect_ok(apply(shapes(update ? 200 : 1000, 1), k_cmd));
    EXPECT_EQ(s->item_capacity, 512u);
    EXPECT_EQ(s->item_tombstones, 0u);
    EXPECT_EQ(s->item_count, update ? 200u : 201u);
    for (uint32_t id = 108; id <= 307; id++)
      ASSERT_NE(d2_item_find(s, id), nullptr) << id;
    EXPECT_EQ(d2_item_find(s, 5), nullptr);
  }
}

TEST_F(D2, DeletesLeaveTombstonesThatReinsertsReuse) {
  expect_ok(apply(shapes(0, 3), k_cmd));
  expect_ok(apply(deletes(1, 1)));
  EXPECT_EQ(s->item_count, 2u);
  EXPECT_EQ(s->item_tombstones, 1u);
  EXPECT_EQ(d2_item_find(s, 1), nullptr);
  EXPECT_NE(d2_item_find(s, 0), nullptr);
  EXPECT_NE(d2_item_find(s, 2), nullptr);
  // Deleting again, or an id never seen, is no error.
  expect_ok(apply(deletes(1, 1).op(8).u32(77)));
  EXPECT_EQ(s->item_tombstones, 1u);
  expect_ok(apply(shapes(1, 1), k_cmd));
  EXPECT_EQ(s->item_count, 3u);
  EXPECT_EQ(s->item_tombstones, 0u);
  d2_item *item = d2_item_find(s, 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->row, -1);
  EXPECT_EQ(item->kind, D2_KIND_SHAPE);
}

TEST_F(D2, ClearEmptiesTheSceneAndKeepsCapacities) {
  stream setup = shapes(1, 400, 3);
  setup.op(3).u32(3).u32(0).u32(0).u32(1).u32(0);
  setup.op(2).u32(0);
  expect_ok(apply(setup, std::vector<float>(32, 0.5f)));
  uint32_t items = s->item_capacity, groups = s->group_capacity;
  EXPECT_EQ(items, 1024u);
  EXPECT_EQ(groups, 64u);
  EXPECT_EQ(s->background_set, 1);
  expect_ok(apply(stream().op(1)));
  EXPECT_EQ(s->item_capacity, items);
  EXPECT_EQ(s->group_capacity, groups);
  EXPECT_EQ(s->item_tombstones, 0u);
  EXPECT_EQ(s->background_set, 0);
  EXPECT_EQ(s->background[0], 0.5f);
  call("scene-stats");
  EXPECT_EQ(floats, (std::vector<float>{0, 0, 2}));
  EXPECT_EQ(d2_item_find(s, 1), nullptr);
}

TEST_F(D2, GroupsTakeDefaultsAndOnlyOrderChangesRebuild) {
  std::vector<float> g = {10, 20, 0.0005f, 0.5f, 1, 2, 3, 4};
  uint64_t structure = s->structure_revision, groups = s->group_revision;
  expect_ok(apply(stream().op(3).u32(7).u32(2).u32(static_cast<uint32_t>(-3)).u32(1).u32(0), g));
  d2_group *group = d2_group_find(s, 7);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->parent, 2u);
  EXPECT_EQ(group->layer, -3);
  EXPECT_EQ(group->visible, 1);
  EXPECT_EQ(group->x, 10.0f);
  EXPECT_EQ(group->scale, 1.0f);
  EXPECT_EQ(group->opacity, 0.5f);
  EXPECT_EQ(group->clip[3], 4.0f);
  EXPECT_EQ(s->structure_revision, ++structure);
  EXPECT_EQ(s->group_revision, ++groups);

  // Moving, scaling or fading a group is group data only.
  g[0] = 11;
  g[2] = 2;
  expect_ok(apply(stream().op(3).u32(7).u32(2).u32(static_cast<uint32_t>(-3)).u32(1).u32(0), g));
  EXPECT_EQ(group->scale, 2.0f);
  EXPECT_EQ(s->structure_revision, structure);
  EXPECT_EQ(s->group_revision, ++groups);

  // Parent, layer or visibility: a rebuild each.
  struct change {
    uint32_t parent, layer, flags;
  };
  for (change c : {change{9, static_cast<uint32_t>(-3), 1}, change{9, 4, 1}, change{9, 4, 0}}) {
    expect_ok(apply(stream().op(3).u32(7).u32(c.parent).u32(c.layer).u32(c.flags).u32(0), g));
    EXPECT_EQ(s->structure_revision, ++structure);
  }
  EXPECT_EQ(group->visible, 0);

  // Group 0 is never made, even with valid floats; no flag is set.
  uint64_t scene = s->scene_revision;
  expect_ok(apply(stream().op(3).u32(0).u32(0).u32(0).u32(1).u32(0), g));
  EXPECT_EQ(s->group_count, 1u);
  EXPECT_EQ(s->structure_revision, structure);
  EXPECT_EQ(s->group_revision, groups + 3);
  EXPECT_EQ(s->scene_revision, scene + 1);

  // Deletes, of present or absent groups (0 too), always rebuild.
  for (uint32_t id : {7u, 7u, 0u}) {
    expect_ok(apply(stream().op(4).u32(id)));
    EXPECT_EQ(s->structure_revision, ++structure);
  }
  EXPECT_EQ(s->group_count, 0u);
  EXPECT_EQ(s->group_tombstones, 1u);
  EXPECT_EQ(d2_group_find(s, 7), nullptr);
  expect_ok(apply(stream().op(3).u32(7).u32(0).u32(0).u32(1).u32(0), g));
  EXPECT_NE(d2_group_find(s, 7), nullptr);
  EXPECT_EQ(s->group_tombstones, 0u);
}

TEST_F(D2, ColourOnlyUpdatesOfBuiltItemsArePatches) {
  expect_ok(apply(shapes(1, 70, 4, 2, 9), k_cmd));
  // Before any frame drew the scene nothing can be patched.
  uint64_t structure = s->structure_revision;
  expect_ok(apply(shapes(1, 1, 4, 2, 9), k_cmd));
  EXPECT_EQ(s->structure_revision, ++structure);
  mark_built();

  std::vector<float> red = k_cmd;
  red[12] = 0.25f;
  int32_t row = d2_item_find(s, 1)->row;
  uint64_t patches = s->patch_revision;
  stream twice = shapes(1, 1, 4, 2, 9);
  twice.item(5, 1, 4, 2, 9).u32(0);
  expect_ok(apply(twice, red));
  EXPECT_EQ(s->patch_count, 1);
  EXPECT_EQ(s->patches[0].id, 1u);
  EXPECT_EQ(s->patches[0].row, row);
  EXPECT_EQ(s->patches[0].kind, D2_KIND_SHAPE);
  EXPECT_EQ(s->patch_revision, ++patches);
  EXPECT_EQ(s->structure_revision, structure);
  EXPECT_EQ(d2_item_shape(s, d2_item_find(s, 1))->f[12], 0.25f);
  EXPECT_EQ(d2_item_find(s, 1)->row, row);

  // 64 distinct ids fill the list; a 65th forces a rebuild, but one of
  // the 64 is still a patch.
  expect_ok(apply(shapes(1, 64, 4, 2, 9), red));
  EXPECT_EQ(s->patch_count, 64);
  EXPECT_EQ(s->structure_revision, structure);
  expect_ok(apply(shapes(64, 1, 4, 2, 9), red));
  EXPECT_EQ(s->patch_count, 64);
  EXPECT_EQ(s->structure_revision, structure);
  expect_ok(apply(shapes(65, 1, 4, 2, 9), red));
  EXPECT_EQ(s->patch_count, 0);
  EXPECT_EQ(s->structure_revision, ++structure);
  EXPECT_EQ(d2_item_find(s, 65)->row, -1);
}

TEST_F(D2, ChangesOfPlaceOrKindAreNeverPatches) {
  expect_ok(apply(shapes(1, 1, 4, 2, 9), k_cmd));
  struct variant {
    stream ops;
    const char *what;
  };
  std::vector<variant> variants = {
      {shapes(1, 1, 4, 2, 10), "order"},
      {shapes(1, 1, 4, 3, 9), "layer"},
      {shapes(1, 1, 5, 2, 9), "group"},
      {stream().item(11, 1, 4, 2, 9).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0), "text"},
      {stream().item(7, 1, 4, 2, 9).u32(0).u32(0).u32(0), "image"},
  };
  for (const variant &v : variants) {
    expect_ok(apply(shapes(1, 1, 4, 2, 9), k_cmd));
    mark_built();
    uint64_t structure = s->structure_revision;
    expect_ok(apply(v.ops, k_cmd));
    EXPECT_EQ(s->structure_revision, structure + 1) << v.what;
    EXPECT_EQ(s->patch_count, 0) << v.what;
    EXPECT_EQ(d2_item_find(s, 1)->row, -1) << v.what;
  }
  // A rebuild earlier in the same call, or one a frame has not yet built,
  // stops later updates from being patches.
  expect_ok(apply(shapes(1, 1, 4, 2, 9), k_cmd));
  mark_built();
  expect_ok(apply(stream().op(4).u32(99).item(5, 1, 4, 2, 9).u32(0), k_cmd));
  EXPECT_EQ(s->patch_count, 0);
  d2_item_find(s, 1)->row = 0;
  expect_ok(apply(shapes(1, 1, 4, 2, 9), k_cmd));
  EXPECT_EQ(s->patch_count, 0);
  EXPECT_NE(s->structure_revision, s->built_structure_revision);
}

TEST_F(D2, AFailedCallsChangesReachTheNextSuccessfulOne) {
  expect_ok(apply(shapes(1, 3), k_cmd));
  mark_built();
  expect_ok(apply(shapes(1, 1), k_cmd));
  ASSERT_EQ(s->patch_count, 1);
  uint64_t structure = s->structure_revision, scene = s->scene_revision;
  // A move in the draw order runs, then the stream fails: nothing is
  // counted yet.
  reply r = apply(shapes(2, 1, 0, 0, 5).op(22), k_cmd);
  expect_fail(r, "Unknown scene opcode: 22");
  EXPECT_EQ(d2_item_find(s, 2)->order, 5u);
  EXPECT_EQ(s->patch_count, 0);
  EXPECT_EQ(s->scene_revision, scene);
  EXPECT_EQ(s->structure_revision, structure);
  // A later patch-only call must still tell the renderer to rebuild,
  // or the moved item and the dropped patch would stay where they were.
  expect_ok(apply(shapes(3, 1), k_cmd));
  EXPECT_EQ(s->structure_revision, structure + 1);
  EXPECT_EQ(s->scene_revision, scene + 1);
  EXPECT_EQ(s->patch_count, 0);
  expect_ok(apply(stream()));
  EXPECT_EQ(s->structure_revision, structure + 1);
}

} // namespace
