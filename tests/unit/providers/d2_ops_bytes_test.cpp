// SPDX-License-Identifier: GPL-3.0-or-later
// Scene operations 19 to 21: marker sets, polylines and point ranges whose
// coordinates are float32 bytes in the string pool.  Their checks and
// messages, that they store what the float-pool forms store (bit for bit,
// non-finite values too) and that both forms draw the same pixels.

#include <cmath>
#include <cstring>
#include <limits>

#include "d2_test_support.h"

namespace {

using namespace d2_test;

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

std::vector<uint8_t> cut(stream s) {
  s.b.pop_back();
  return s.b;
}

TEST_F(D2, ByteFormsCheckTheirPairsAndLengthsInOrder) {
  struct bounds_case {
    const char *name;
    std::vector<uint8_t> ops;
    size_t floats;
    size_t strings;
    const char *message;
  } cases[] = {
      {"markers truncated", cut(markers_bytes(1, 2, 0, {}, {0, 8}, {0, 8})), 6, 8,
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
      {"polyline truncated", cut(polyline_bytes(1, 2, 0, {0, 8}, {0, 8})), 2, 8,
       "Truncated scene-apply opcode stream"},
      {"polyline clip floats", polyline_bytes(1, 2, D2_POLYLINE_CLIP, {0, 8}, {0, 8}).b, 5, 8,
       "scene-apply float offset out of bounds"},
      {"polyline y pair", polyline_bytes(1, 2, 0, {0, 8}, {8, 8}).b, 2, 8,
       "scene-apply string offset out of bounds"},
      {"polyline x ragged", polyline_bytes(1, 2, 0, {0, 6}, {0, 8}).b, 2, 8,
       "scene-apply float bytes not a multiple of 4"},
      {"polyline y short", polyline_bytes(1, 3, 0, {0, 12}, {0, 8}).b, 2, 12,
       "scene-apply float bytes too short"},
      {"points truncated", cut(points_bytes(1, 0, 2, {0, 8}, {0, 8})), 0, 8,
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
  }
}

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
  expect_same_points(d2_item_find(s, 1)->points, d2_item_find(s, 2)->points);
  expect_same_points(d2_item_find(s, 3)->points, d2_item_find(s, 4)->points);
  EXPECT_EQ(d2_item_find(s, 2)->kind, D2_KIND_MARKERS);
  EXPECT_EQ(d2_item_find(s, 4)->kind, D2_KIND_POLYLINE);
  EXPECT_TRUE(std::isnan(d2_item_find(s, 2)->points.x[2]));
  EXPECT_EQ(d2_item_find(s, 4)->points.y[1], k_inf);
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
  expect_same_points(d2_item_find(s, 1)->points, d2_item_find(s, 2)->points);
  EXPECT_EQ(s->structure_revision, 1u);
  ASSERT_EQ(s->patch_count, 2);
  EXPECT_EQ(s->patches[1].point_start, 1);
  EXPECT_EQ(s->patches[1].point_count, 2);

  const std::string eight(8, '\0');
  expect_fail(apply(points_bytes(2, 3, 2, {0, 8}, {0, 8}), {}, eight),
              "scene-apply point range out of bounds");
  EXPECT_EQ(d2_item_find(s, 2)->points.x[3], 3.0f);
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
