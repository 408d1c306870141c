// SPDX-License-Identifier: GPL-3.0-or-later
// Single-item changes of a built "vesk-2d" scene on the headless GPU: items
// that come and go take a spare row or blank theirs instead of rebuilding,
// and after any run of changes the frame is, byte for byte, what a whole
// rebuild of the same scene draws.  One thread.
#include <random>
#include <string>
#include <vector>

#include "d2_test_support.h"
#include "gpu/vesk_gl.h"

namespace {

using namespace d2_test;

constexpr int k_size = 64;

void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_r = 0.1f, out->bg_g = 0.1f, out->bg_b = 0.2f, out->bg_a = 1;
  out->scale = 1;
}

// One item or group operation with its floats and strings.
struct change {
  stream ops;
  std::vector<float> f;
  std::string strings;
};

change shape_at(uint32_t id, uint32_t group, int32_t layer, uint32_t order, float x, float y,
                float red) {
  change c;
  c.ops.item(5, id, group, layer, order).u32(0);
  c.f.assign(32, 0.0f);
  c.f[D2_SLOT_KIND] = id % 3 == 0 ? D2_SHAPE_CIRCLE : id % 3 == 1 ? D2_SHAPE_ROUNDED_RECT : D2_SHAPE_RECT;
  c.f[D2_SLOT_X] = x, c.f[D2_SLOT_Y] = y;
  c.f[D2_SLOT_WIDTH] = 9, c.f[D2_SLOT_HEIGHT] = 7, c.f[D2_SLOT_DETAIL] = 2;
  if (id % 3 == 0)
    c.f[D2_SLOT_RADIUS] = 5;
  float *fill = &c.f[D2_SLOT_FILL];
  fill[0] = red, fill[1] = static_cast<float>(id % 5) / 5, fill[2] = 0.6f, fill[3] = 0.7f;
  return c;
}

// A compact rectangle in one RGBA8 colour.
change rect_at(uint32_t id, uint32_t group, uint32_t order, float x, float y, uint32_t colour) {
  change c;
  c.ops.item(9, id, group, 0, order).u32(0x01).u32(colour).u32(0).u32(0);
  c.f = {x, y, 8, 6};
  return c;
}

change label_at(uint32_t id, uint32_t group, uint32_t order, float x, float y) {
  change c;
  c.strings = "Ag" + std::to_string(id);
  c.ops.item(11, id, group, 0, order).u32(0).u32(0).u32(0xffe0c040u).u32(0);
  c.ops.u32(0).u32(static_cast<uint32_t>(c.strings.size())).u32(0).u32(0);
  c.f = {x, y, 9};
  return c;
}

change image_at(uint32_t id, uint32_t group, uint32_t order, float x, float y) {
  change c;
  c.ops.item(18, id, group, 0, order).u32(0).u32(2).u32(2).u32(0).u32(16);
  c.strings.assign("\xff\x20\x20\xff\x20\xff\x20\xff\x20\x20\xff\xff\xff\xff\xff\x80", 16);
  c.f = {x, y, 10, 10, 0, 0.9f, 0, 0, 0, 0};
  return c;
}

change delete_item(uint32_t id) {
  change c;
  c.ops.op(8).u32(id);
  return c;
}

// Group `id` at (x, y) with `opacity`, through the partial group update.
change move_group(uint32_t id, float x, float y, float opacity) {
  change c;
  c.ops.op(15).u32(id).u32((1u << 3) | (1u << 5)).u32(0).u32(0).u32(0).u32(0);
  c.f = {x, y, opacity};
  return c;
}

class D2Incremental : public D2Drawn {
protected:
  d2_state *whole = nullptr; // the same scene, rebuilt whole for every frame

  void SetUp() override {
    create_drawn(surface_state);
    whole = static_cast<d2_state *>(d2_create(nullptr, &host, &gpu, ""));
    ASSERT_NE(whole, nullptr);
  }
  void TearDown() override {
    d2_destroy(whole);
    D2Drawn::TearDown();
  }
  static bool apply_to(d2_state *to, const change &c) {
    vesk_val args[3] = {};
    args[0].type = VESK_VAL_BYTES;
    args[0].u.ptr = const_cast<uint8_t *>(c.ops.b.data());
    args[0].length = static_cast<int64_t>(c.ops.b.size());
    args[1].type = VESK_VAL_FLOAT_VECTOR;
    args[1].u.ptr = const_cast<float *>(c.f.data());
    args[1].length = static_cast<int64_t>(c.f.size());
    args[2].type = VESK_VAL_BYTES;
    args[2].u.ptr = const_cast<char *>(c.strings.data());
    args[2].length = static_cast<int64_t>(c.strings.size());
    vesk_val result = {};
    char error[256];
    return d2_call(to, "scene-apply", args, 3, &result, error, sizeof error);
  }
  void both(const change &c) {
    ASSERT_TRUE(apply_to(s, c));
    ASSERT_TRUE(apply_to(whole, c));
  }
  static std::vector<uint8_t> grab(d2_state *from) {
    std::vector<uint8_t> out(size_t{k_size} * k_size * 4);
    if (!d2_grab_rgba(from, k_size, k_size, out.data()))
      out.clear();
    return out;
  }
  // The incremental frame, checked against the whole rebuild.
  void expect_same_frame(const std::string &what) {
    std::vector<uint8_t> mine = grab(s);
    whole->built_structure_revision--; // as after a structural edit
    std::vector<uint8_t> theirs = grab(whole);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine, theirs) << what;
  }
  // Two groups and a leaf group of a few shapes, twenty shapes in all.
  void build_scene() {
    change groups;
    for (uint32_t g = 1; g <= 3; g++) {
      groups.ops.op(3).u32(g).u32(g == 3 ? 1 : 0).u32(0).u32(1).u32(static_cast<uint32_t>(groups.f.size()));
      groups.f.insert(groups.f.end(), {static_cast<float>(g * 3), 2, 1, 1, 0, 0, 0, 0});
    }
    both(groups);
    for (uint32_t id = 1; id <= 20; id++)
      both(shape_at(id, id % 4, 0, id, static_cast<float>(id * 7 % 50), static_cast<float>(id * 11 % 50), 0.9f));
    expect_same_frame("built");
  }
};

// Each change of one item of a built scene keeps the built arrays: no
// whole re-upload of the rows or the group table, and the frame is right.
TEST_F(D2Incremental, SingleItemsComeAndGoWithoutARebuild) {
  build_scene();
  struct row {
    const char *what;
    change c;
  } rows[] = {
      {"add a shape", shape_at(40, 1, 0, 40, 30, 30, 0.3f)},
      {"delete it", delete_item(40)},
      {"add it again", shape_at(40, 1, 0, 40, 20, 30, 0.6f)},
      {"delete a built shape", delete_item(7)},
      {"add a label", label_at(41, 2, 41, 5, 30)},
      {"delete it", delete_item(41)},
      {"add an image", image_at(42, 0, 42, 20, 20)},
      {"delete it", delete_item(42)},
      {"add a compact rectangle", rect_at(43, 1, 43, 10, 10, 0xff00ff80u)},
      {"restyle it", rect_at(43, 1, 43, 10, 10, 0x00ff80ffu)},
      {"move a built shape", shape_at(5, 1, 0, 5, 40, 3, 0.9f)},
  };
  for (const row &r : rows) {
    // A rebuild hands the group table over again.
    uint64_t groups = s->gpu->groups_version;
    both(r.c);
    expect_same_frame(r.what);
    EXPECT_EQ(s->gpu->groups_version, groups) << r.what;
  }
}

// A window frame redraws only the damage: a shape that comes or goes
// damages its own box (here in group 1 at (3, 2)), a leaf group that moves
// or fades the boxes of its items before and after, and nothing else.
TEST_F(D2Incremental, SingleChangesDamageOnlyTheBoxesTheyTouch) {
  build_scene();
  change leaf;
  leaf.ops.op(3).u32(9).u32(0).u32(0).u32(1).u32(0);
  leaf.f = {0, 0, 1, 1, 0, 0, 0, 0};
  both(leaf);
  both(rect_at(50, 9, 30, 10, 10, 0xffffffffu)); // 8x6, damaging (7, 7) to (21, 19)
  expect_same_frame("leaf group");
  struct row {
    const char *what;
    change c;
    std::vector<float> damage;
  } rows[] = {
      {"added", shape_at(40, 1, 0, 40, 30, 30, 0.3f), {30, 29, 45, 42}},
      {"deleted", delete_item(40), {30, 29, 45, 42}},
      {"leaf group moved", move_group(9, 20, 5, 1), {7, 7, 41, 24}},
      {"leaf group faded", move_group(9, 20, 5, 0.5f), {27, 12, 41, 24}},
  };
  for (const row &r : rows) {
    vesk_gpu_2d *g = s->gpu;
    g->damage_all = 0;
    g->damage[0] = 1, g->damage[2] = 0; // nothing damaged yet
    both(r.c);
    expect_same_frame(r.what);
    EXPECT_EQ(g->damage_all, 0) << r.what;
    EXPECT_EQ(std::vector<float>(g->damage, g->damage + 4), r.damage) << r.what;
  }
}

// Random single-item changes, some of which must rebuild (another layer, an
// earlier order, a re-put as another kind); every frame matches a whole
// rebuild byte for byte.
TEST_F(D2Incremental, RandomChangesDrawWhatAWholeRebuildDraws) {
  build_scene();
  std::mt19937 random(21);
  std::vector<uint32_t> live;
  for (uint32_t id = 1; id <= 20; id++)
    live.push_back(id);
  uint32_t next = 100;
  auto pick = [&] { return live[random() % live.size()]; };
  auto coord = [&] { return static_cast<float>(random() % 56); };
  enum kind { add_shape, add_label, add_image, remove, move, restyle, group, other_layer,
              earlier, other_kind, k_kinds };
  for (int step = 0; step < 120; step++) {
    auto k = static_cast<kind>(random() % k_kinds);
    if (live.empty())
      k = add_shape;
    change c;
    uint32_t group_id = random() % 4;
    // A new item: the next id, added to the live ones.
    auto add = [&](change made) {
      live.push_back(next++);
      return made;
    };
    switch (k) {
    case add_shape:
      c = add(shape_at(next, group_id, 0, next, coord(), coord(), 0.5f));
      break;
    case add_label:
      c = add(label_at(next, group_id, next, coord(), coord()));
      break;
    case add_image:
      c = add(image_at(next, group_id, next, coord(), coord()));
      break;
    case remove: {
      size_t at = random() % live.size();
      c = delete_item(live[at]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    }
    case move:
    case restyle: {
      uint32_t id = pick();
      d2_item *item = d2_item_find(s, id);
      ASSERT_NE(item, nullptr);
      c = k == move ? shape_at(id, item->group, item->layer, item->order, coord(), coord(), 0.9f)
                    : rect_at(id, item->group, item->order, 12, 12, 0x40ff40ffu + id);
      break;
    }
    case group:
      c = move_group(1 + random() % 3, coord() / 4, coord() / 4, (random() % 10) / 9.0f);
      break;
    case other_layer:
      c = add(shape_at(next, group_id, 1, next, coord(), coord(), 0.2f));
      break;
    case earlier:
      c = add(shape_at(next, group_id, 0, random() % 20, coord(), coord(), 0.7f));
      break;
    case other_kind:
      c = label_at(pick(), group_id, next++, coord(), coord());
      break;
    default:
      break;
    }
    both(c);
    expect_same_frame("step " + std::to_string(step) + ", change " + std::to_string(k));
    if (HasFailure())
      return;
  }
}

} // namespace
