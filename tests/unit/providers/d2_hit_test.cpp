// SPDX-License-Identifier: GPL-3.0-or-later
// "scene-hit" and "group-point": a table of surface points over one scene
// that holds every kind under translated, scaled, clipped, hidden and
// transparent groups, with the topmost item, mark or segment each point
// must answer; and points mapped through groups both ways.

#include <array>
#include <cmath>
#include <utility>

#include "core/vesk_dispatch.h"
#include "d2_test_support.h"

namespace {

using namespace d2_test;

constexpr uint32_t k_red = 0xff0000ff;
constexpr uint32_t k_rect_fill = 0x01, k_rect_stroke = 0x02, k_rect_clip = 0x04,
                   k_rect_stroke_width = 0x40;

// Labels measure 10 pixels a byte across and 20 down.
// At size 12, the labels' size here, 10 pixels a character and 20 high.
bool fake_measure(const char *text, float size, const char *, int32_t, float *width,
                  float *height, float *, float *) {
  *width = size / 1.2f * static_cast<float>(std::strlen(text));
  *height = size / 0.6f;
  return true;
}

// A scene stream with its float and string pools.
struct scene {
  stream ops;
  std::vector<float> f;
  std::string strings;
  uint32_t at(std::initializer_list<float> floats) {
    uint32_t first = static_cast<uint32_t>(f.size());
    f.insert(f.end(), floats);
    return first;
  }
  uint32_t text(const std::string &t) {
    uint32_t first = static_cast<uint32_t>(strings.size());
    strings += t;
    return first;
  }
  void group(uint32_t id, uint32_t parent, bool visible, std::initializer_list<float> floats) {
    ops.op(3).u32(id).u32(parent).u32(0).u32(visible ? 1 : 0).u32(at(floats));
  }
  void rect(uint32_t id, uint32_t g, int32_t layer, uint32_t order, uint32_t flags,
            std::initializer_list<float> floats) {
    ops.item(9, id, g, layer, order).u32(flags).u32(k_red).u32(k_red).u32(at(floats));
  }
  void label(uint32_t id, int32_t align, float x, float y, const std::string &t,
             uint32_t g = 0) {
    uint32_t first = at({x, y, 12});
    uint32_t off = text(t);
    ops.item(11, id, g).u32(static_cast<uint32_t>(align)).u32(0).u32(k_red).u32(first);
    ops.u32(off).u32(static_cast<uint32_t>(t.size())).u32(0).u32(0);
  }
};

class D2Hit : public D2 {
protected:
  void SetUp() override {
    D2::SetUp();
    installed = vesk_core_text_measurer();
    vesk_core_set_text_measurer(fake_measure);
  }
  void TearDown() override {
    vesk_core_set_text_measurer(installed);
    D2::TearDown();
  }
  vesk_text_measurer installed = nullptr;
  // nil, or id + (index + 1) * 2^32.
  int64_t hit(float x, float y) {
    reply r = call("scene-hit", {number(x), number(y)});
    EXPECT_TRUE(r.ok) << r.message;
    if (r.value.type == VESK_VAL_NIL)
      return -1;
    EXPECT_EQ(r.value.type, VESK_VAL_INTEGER);
    return r.value.u.integer;
  }
};

int64_t with_index(uint32_t id, int64_t index) { return id + ((index + 1) << 32); }

void build_scene(scene &sc) {
  sc.group(1, 0, true, {100, 0, 2, 1, 0, 0, 0, 0});
  sc.group(2, 0, true, {0, 100, 1, 1, 0, 0, 0, 0});
  sc.ops.op(15).u32(2).u32(1u << 4).u32(0).u32(0).u32(0).u32(sc.at({2, 0.5f}));
  sc.group(3, 0, true, {200, 0, 1, 1, 200, 0, 10, 50});
  sc.group(4, 0, false, {0, 0, 1, 1, 0, 0, 0, 0});
  sc.group(5, 0, true, {0, 0, 1, 0, 0, 0, 0, 0});
  // Layers and orders.
  sc.rect(10, 0, 0, 0, k_rect_fill, {0, 0, 20, 20});
  sc.rect(11, 0, 1, 0, k_rect_fill, {0, 0, 20, 20});
  sc.rect(12, 0, 0, 9, k_rect_fill, {0, 0, 30, 10});
  sc.rect(13, 0, 0, 2, k_rect_fill, {40, 0, 20, 20});
  sc.rect(14, 0, 0, 1, k_rect_fill, {40, 0, 20, 20});
  // Groups.
  sc.ops.item(17, 20, 1).u32(1).u32(k_red).u32(0).u32(sc.at({10, 10, 5}));
  sc.rect(21, 2, 0, 0, k_rect_fill, {0, 0, 10, 10});
  sc.rect(22, 3, 0, 0, k_rect_fill, {0, 0, 40, 40});
  sc.rect(23, 4, 0, 0, k_rect_fill, {300, 0, 10, 10});
  sc.rect(24, 5, 0, 0, k_rect_fill, {320, 0, 10, 10});
  // Item clip, a stroke alone, a line.
  sc.rect(25, 0, 0, 0, k_rect_fill | k_rect_clip, {340, 0, 20, 20, 340, 0, 5, 20});
  sc.rect(26, 0, 0, 0, k_rect_stroke | k_rect_stroke_width, {400, 0, 20, 20, 4});
  std::vector<float> line(32, 0.0f);
  line[D2_SLOT_KIND] = D2_SHAPE_LINE;
  line[1] = 500, line[2] = 0, line[3] = 540, line[4] = 0;
  line[D2_SLOT_LINE_WIDTH] = 2;
  line[D2_SLOT_STROKE + 3] = 1;
  uint32_t first = static_cast<uint32_t>(sc.f.size());
  sc.f.insert(sc.f.end(), line.begin(), line.end());
  sc.ops.item(5, 27).u32(first);
  // Labels and images.
  sc.label(30, 0x00, 600, 0, "abc");
  sc.label(31, 0x11, 700, 50, "ab");
  // In group 2, scaled 2 across and 0.5 down: text takes the smaller scale.
  sc.label(35, 0x00, 600, 0, "ab", 2);
  uint32_t pixels = sc.text(std::string(4 * 4, '\xff'));
  sc.ops.item(18, 32).u32(sc.at({800, 0, 10, 10, 0, 1, 0, 0, 0, 0})).u32(2).u32(2);
  sc.ops.u32(pixels).u32(16);
  uint32_t source = sc.text("a.png");
  sc.ops.item(7, 33).u32(sc.at({820, 0, 10, 10, 0, 1, 0, 0, 0, 0})).u32(source).u32(5);
  sc.ops.item(18, 34).u32(sc.at({840, 0, 10, 10, 0, 1, 0, 0, 0, 0})).u32(0).u32(0).u32(0).u32(0);
  // A marker set under group 1 (x2 at +100), marks 8 pixels across.
  sc.ops.item(12, 40, 1).u32(D2_MARKER_CIRCLE).u32(D2_MARKERS_FILL).u32(4).u32(k_red).u32(0);
  sc.ops.u32(sc.at({8, 0, 450, 455, 450, 451, 100, 100, 110, 110})).u32(0).u32(0);
  // Polylines: a stroke 4 pixels wide, and a filled area to y = 350.
  uint32_t line_floats = sc.at({4, 0, 0, 100, 100, 300, 300, 400});
  sc.ops.item(13, 41).u32(0).u32(3).u32(k_red).u32(0).u32(line_floats);
  uint32_t area_floats = sc.at({2, 350, 200, 300, 300, 300});
  sc.ops.item(13, 42).u32(D2_POLYLINE_FILL).u32(2).u32(k_red).u32(k_red).u32(area_floats);
}

TEST_F(D2Hit, TopmostItemAtEachPoint) {
  scene sc;
  build_scene(sc);
  expect_ok(apply(sc.ops, sc.f, sc.strings));
  struct hit_case {
    const char *name;
    float x, y;
    int64_t expected;
  } cases[] = {
      {"higher layer wins", 10, 15, 11},
      {"higher layer over a later order", 10, 5, 11},
      {"only the lower layer", 25, 5, 12},
      {"later order wins", 50, 5, 13},
      {"nothing", 35, 15, -1},
      {"scaled group circle", 128, 20, 20},
      {"scaled group circle edge", 132, 20, -1},
      {"x and y scaled apart", 15, 103, 21},
      {"below the squashed rect", 15, 108, -1},
      {"inside the group clip", 205, 10, 22},
      {"outside the group clip", 220, 10, -1},
      {"hidden group", 305, 5, -1},
      {"transparent group", 325, 5, -1},
      {"inside the item clip", 342, 5, 25},
      {"outside the item clip", 350, 5, -1},
      {"on the stroke", 401, 10, 26},
      {"outside edge of the stroke", 398.5f, 10, 26},
      {"unfilled interior", 410, 10, -1},
      {"on the line", 520, 0.8f, 27},
      {"beside the line", 520, 1.5f, -1},
      {"label box", 630, 20, 30},
      {"right of the label", 640, 5, -1},
      {"centred label", 689, 39, 31},
      {"left of the centred label", 686, 50, -1},
      {"label in a group scaled apart", 1205, 105, 35},
      {"past its text at the smaller scale", 1225, 105, -1},
      {"raw image", 805, 5, 32},
      {"file image", 825, 5, 33},
      {"raw image without pixels", 845, 5, -1},
      {"first mark", 1003, 200, with_index(40, 0)},
      {"second mark", 1012, 200, with_index(40, 1)},
      {"overlapping marks: the last", 1001, 220, with_index(40, 3)},
      {"between marks", 1020, 200, -1},
      {"first segment", 50, 301, with_index(41, 0)},
      {"second segment", 101, 350, with_index(41, 1)},
      {"off the polyline", 50, 310, -1},
      {"area fill", 250, 340, with_index(42, 0)},
      {"below the baseline", 250, 360, -1},
  };
  for (const hit_case &c : cases)
    EXPECT_EQ(hit(c.x, c.y), c.expected) << c.name;
  // The index follows the scene: a patch moves what is hit.
  expect_ok(apply(stream().op(14).u32(40).u32(1).u32(1).u32(0), {500, 100}));
  EXPECT_EQ(hit(1012, 200), -1);
  EXPECT_EQ(hit(1100, 200), with_index(40, 1));
  // And so does a group: hiding group 1 takes its circle and marks away.
  expect_ok(apply(stream().op(15).u32(1).u32(1u << 2).u32(0).u32(0).u32(0).u32(0)));
  EXPECT_EQ(hit(128, 20), -1);
  EXPECT_EQ(hit(1003, 200), -1);
  EXPECT_EQ(hit(10, 15), 11);
}

// Sets of many points are searched through grids of their own: the same
// answers, marks under a scaled group, and a segment long enough to be
// listed apart.
TEST_F(D2Hit, LargeSetsAnswerAsSmallOnes) {
  const uint32_t n = 300;
  scene sc;
  sc.group(1, 0, true, {100, 0, 2, 1, 0, 0, 0, 0});
  auto marks = [&](uint32_t id, uint32_t group, float y) {
    std::vector<float> f = {8, 0};
    for (uint32_t i = 0; i < n; i++)
      f.push_back(5.0f * static_cast<float>(i));
    f.insert(f.end(), n, y);
    uint32_t first = static_cast<uint32_t>(sc.f.size());
    sc.f.insert(sc.f.end(), f.begin(), f.end());
    sc.ops.item(12, id, group).u32(D2_MARKER_SQUARE).u32(D2_MARKERS_FILL).u32(n).u32(k_red).u32(0);
    sc.ops.u32(first).u32(0).u32(0);
  };
  marks(50, 1, 0);
  marks(51, 0, 50);
  std::vector<float> f = {2, 0};
  for (uint32_t i = 0; i + 1 < n; i++)
    f.push_back(10.0f * static_cast<float>(i));
  f.push_back(5000);
  f.insert(f.end(), n - 1, 100.0f);
  f.push_back(500);
  uint32_t first = static_cast<uint32_t>(sc.f.size());
  sc.f.insert(sc.f.end(), f.begin(), f.end());
  sc.ops.item(13, 52).u32(0).u32(n).u32(k_red).u32(0).u32(first);
  expect_ok(apply(sc.ops, sc.f));
  struct hit_case {
    const char *name;
    float x, y;
    int64_t expected;
  } cases[] = {
      {"scaled mark", 123, 0, with_index(50, 2)},
      {"between scaled marks", 125, 0, -1},
      {"last scaled mark", 100 + 10 * 299, 3, with_index(50, 299)},
      {"overlapping marks: the last", 12, 50, with_index(51, 3)},
      {"segment", 15, 101, with_index(52, 1)},
      {"shared point: the later segment", 20, 101, with_index(52, 2)},
      {"long segment", 4000, 302, with_index(52, 298)},
      {"off every segment", 4000, 310, -1},
  };
  for (const hit_case &c : cases)
    EXPECT_EQ(hit(c.x, c.y), c.expected) << c.name;
}

// Patches after the index was made: moved, hidden and shown items and
// moved marks answer where they now are.
TEST_F(D2Hit, PatchedItemsAnswerWhereTheyNowAre) {
  scene sc;
  for (uint32_t i = 0; i < 50; i++)
    sc.rect(100 + i, 0, 0, i, k_rect_fill, {static_cast<float>(40 * i), 0, 20, 20});
  std::vector<float> f = {8, 0};
  for (uint32_t i = 0; i < 300; i++)
    f.push_back(10.0f * static_cast<float>(i));
  f.insert(f.end(), 300, 500.0f);
  uint32_t first = static_cast<uint32_t>(sc.f.size());
  sc.f.insert(sc.f.end(), f.begin(), f.end());
  sc.ops.item(12, 7).u32(D2_MARKER_SQUARE).u32(D2_MARKERS_FILL).u32(300).u32(k_red).u32(0);
  sc.ops.u32(first).u32(0).u32(0);
  expect_ok(apply(sc.ops, sc.f));
  EXPECT_EQ(hit(10, 10), 100);
  mark_built();
  struct step {
    const char *name;
    stream ops;
    std::vector<float> f;
    std::vector<std::pair<std::array<float, 2>, int64_t>> hits;
  } steps[] = {
      {"moved", stream().item(9, 100, 0, 0, 0).u32(k_rect_fill).u32(k_red).u32(0).u32(0),
       {1000, 300, 20, 20}, {{{10, 10}, -1}, {{1010, 310}, 100}, {{50, 10}, 101}}},
      {"hidden", stream().item(9, 101, 0, 0, 1).u32(0).u32(k_red).u32(0).u32(0),
       {40, 0, 20, 20}, {{{50, 10}, -1}, {{1010, 310}, 100}}},
      {"shown again", stream().item(9, 101, 0, 0, 1).u32(k_rect_fill).u32(k_red).u32(0).u32(0),
       {40, 0, 20, 20}, {{{50, 10}, 101}}},
      {"marks moved", stream().op(14).u32(7).u32(3).u32(1).u32(0), {1500, 300},
       {{{30, 500}, -1}, {{1501, 301}, with_index(7, 3)}, {{40, 500}, with_index(7, 4)}}},
  };
  for (step &st : steps) {
    SCOPED_TRACE(st.name);
    mark_built();
    expect_ok(apply(st.ops, st.f));
    for (const auto &[at, expected] : st.hits)
      EXPECT_EQ(hit(at[0], at[1]), expected) << at[0] << " " << at[1];
  }
}

TEST_F(D2Hit, ArgumentsAndEmptyScene) {
  expect_fail(call("scene-hit", {number(1)}), "scene-hit requires (x y)");
  expect_fail(call("group-point", {integer(1), number(1)}),
              "group-point requires (group x y [to-surface])");
  EXPECT_EQ(hit(5, 5), -1);
  expect_ok(apply(stream().item(17, 1).u32(1).u32(k_red).u32(0).u32(0), {5, 5, 5}));
  EXPECT_EQ(hit(5, 5), 1);
  EXPECT_EQ(hit(NAN, 5), -1);
  // The immediate lists draw no scene item.
  const std::vector<uint8_t> none;
  const std::vector<float> no_floats;
  expect_ok(call("submit-frame", {nil(), bytes(none), fvec(no_floats), bytes(none)}));
  EXPECT_EQ(hit(5, 5), -1);
}

TEST_F(D2Hit, GroupPointBothWays) {
  scene sc;
  sc.group(1, 0, true, {100, 0, 2, 1, 0, 0, 0, 0});
  sc.group(2, 0, true, {0, 100, 1, 1, 0, 0, 0, 0});
  sc.ops.op(15).u32(2).u32(1u << 4).u32(0).u32(0).u32(0).u32(sc.at({2, 0.5f}));
  sc.group(6, 1, true, {5, 5, 3, 1, 0, 0, 0, 0});
  // A hidden group still places what is below it.
  sc.group(7, 0, false, {50, 0, 2, 1, 0, 0, 0, 0});
  sc.group(8, 7, true, {1, 1, 1, 1, 0, 0, 0, 0});
  expect_ok(apply(sc.ops, sc.f));
  struct point_case {
    int64_t group;
    float x, y;
    vesk_val to_surface;
    float ox, oy;
  } cases[] = {
      {2, 20, 105, nil(), 10, 10},
      {2, 10, 10, integer(1), 20, 105},
      {2, 20, 105, integer(0), 10, 10},
      {6, 1, 1, integer(1), 116, 16},
      {6, 116, 16, nil(), 1, 1},
      {0, 7, 8, nil(), 7, 8},
      {99, 7, 8, integer(1), 7, 8},
      {8, 0, 0, integer(1), 52, 2},
      {8, 52, 2, nil(), 0, 0},
  };
  for (const point_case &c : cases) {
    SCOPED_TRACE(c.group);
    reply r = call("group-point", {integer(c.group), number(c.x), number(c.y), c.to_surface});
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(floats.size(), 2u);
    EXPECT_FLOAT_EQ(floats[0], c.ox);
    EXPECT_FLOAT_EQ(floats[1], c.oy);
  }
}

} // namespace
