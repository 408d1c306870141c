// SPDX-License-Identifier: GPL-3.0-or-later
// Storage of retained items: what a shape item costs in the item table and
// its body pool, bodies taken again after deletes instead of new ones, and
// bodies that go with their item or with the kind it leaves.

#include "d2_test_support.h"

namespace {

using namespace d2_test;

// One kind of item: its operation, the floats and strings it reads, and the
// pool its body lives in.
struct kind_case {
  const char *name;
  stream (*op)(uint32_t id);
  size_t floats;
  const char *strings;
  d2_pool d2_state::*pool;
};

stream shape_op(uint32_t id) { return stream().item(5, id).u32(0); }
stream text_op(uint32_t id) {
  return stream().item(6, id).u32(0).u32(0).u32(0).u32(0).u32(2).u32(0).u32(0);
}
stream image_op(uint32_t id) { return stream().item(7, id).u32(0).u32(0).u32(2); }
stream markers_op(uint32_t id) {
  stream ops = stream().item(12, id).u32(D2_MARKER_CIRCLE).u32(D2_MARKERS_FILL).u32(2);
  return ops.u32(~0u).u32(0).u32(0).u32(0).u32(0);
}
stream polyline_op(uint32_t id) {
  return stream().item(13, id).u32(0).u32(2).u32(~0u).u32(0).u32(0);
}

const kind_case k_kinds[] = {
    {"shape", shape_op, 32, "", &d2_state::shape_pool},
    {"text", text_op, 11, "ab", &d2_state::label_pool},
    {"image", image_op, 10, "ab", &d2_state::image_pool},
    {"markers", markers_op, 6, "", &d2_state::points_pool},
    {"polyline", polyline_op, 6, "", &d2_state::points_pool},
};

stream delete_op(uint32_t id) { return stream().op(8).u32(id); }

// The operation for each id of [first, first + count).
stream each(stream (*op)(uint32_t id), uint32_t first, uint32_t count) {
  stream ops;
  for (uint32_t id = first; id < first + count; id++) {
    stream one = op(id);
    ops.b.insert(ops.b.end(), one.b.begin(), one.b.end());
  }
  return ops;
}

int32_t bodies(const d2_state *s) {
  return s->shape_pool.live + s->label_pool.live + s->image_pool.live + s->points_pool.live;
}

TEST_F(D2, ShapeItemsTakeAtMost256BytesOfStorage) {
  for (uint32_t count : {1000u, 10000u, 100000u}) {
    expect_ok(apply(stream().op(1)));
    expect_ok(apply(each(shape_op, 1, count), std::vector<float>(32, 1.0f)));
    ASSERT_EQ(s->item_count, count);
    EXPECT_LE(d2_item_storage_bytes(s) / count, 256u) << count << " items";
  }
}

TEST_F(D2, DeletedItemsGiveTheirBodiesBack) {
  constexpr uint32_t k_items = 600; // more than two pool chunks
  for (const kind_case &k : k_kinds) {
    expect_ok(apply(stream().op(1)));
    std::vector<float> f(k.floats, 1.0f);
    expect_ok(apply(each(k.op, 1, k_items), f, k.strings));
    size_t bytes = d2_item_storage_bytes(s);
    // Each cycle deletes every item and adds as many under other ids, so
    // the table sees fresh inserts among tombstones, not revivals.
    uint32_t first = 1;
    for (int32_t cycle = 0; cycle < 4; cycle++) {
      expect_ok(apply(each(delete_op, first, k_items)));
      EXPECT_EQ((s->*k.pool).live, 0) << k.name;
      first = first == 1 ? 1 + k_items : 1;
      expect_ok(apply(each(k.op, first, k_items), f, k.strings));
      EXPECT_EQ((s->*k.pool).live, static_cast<int32_t>(k_items)) << k.name;
      EXPECT_EQ(d2_item_storage_bytes(s), bytes) << k.name << " cycle " << cycle;
    }
  }
}

TEST_F(D2, AnItemThatChangesKindLeavesNoOldBody) {
  for (const kind_case &from : k_kinds) {
    for (const kind_case &to : k_kinds) {
      expect_ok(apply(stream().op(1)));
      expect_ok(apply(from.op(1), std::vector<float>(from.floats, 1.0f), from.strings));
      expect_ok(apply(to.op(1), std::vector<float>(to.floats, 1.0f), to.strings));
      EXPECT_EQ(bodies(s), 1) << from.name << " to " << to.name;
      EXPECT_EQ((s->*to.pool).live, 1) << from.name << " to " << to.name;
      expect_ok(apply(each(delete_op, 1, 1)));
      EXPECT_EQ(bodies(s), 0) << from.name << " to " << to.name;
    }
  }
}

} // namespace
