// SPDX-License-Identifier: GPL-3.0-or-later
// Label slices of "vesk-2d" on the headless GPU: where the alignment codes
// put a label, the cache (one rasterisation per distinct label), culling
// before any rasteriser call, atlas resets with the slice built again, and
// the 8x8-font fallback.  A stand-in rasteriser makes bitmaps of known size
// and colour, or fails on purpose.
#include <cstdlib>
#include <string>
#include <vector>

#include "d2_test_support.h"
#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2_labels.h"

namespace {

using namespace d2_test;
using rgba = std::vector<uint8_t>;

inline float g_scale = 1.0f;
void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_a = 1; // opaque black
  out->scale = g_scale;
}

// The stand-in rasteriser: a g_w x g_h block, white coverage, or with
// g_coloured an opaque colour bitmap whose red is the text's first byte;
// a transparent border g_border texels wide around it.
inline int32_t g_w = 20, g_h = 10, g_border = 0;
inline bool g_fail = false, g_coloured = false;
inline std::vector<std::string> g_seen;
bool fake_raster(const char *text, float size, const char *, int32_t,
                 uint8_t **pixels, int32_t *width, int32_t *height,
                 bool *is_color) noexcept {
  g_seen.push_back(std::string(text) + "@" + std::to_string(size));
  if (g_fail)
    return false;
  auto *p =
      static_cast<uint8_t *>(std::malloc(static_cast<size_t>(g_w) * g_h * 4));
  if (p == nullptr)
    return false;
  for (int32_t i = 0; i < g_w * g_h; i++) {
    const int32_t x = i % g_w, y = i / g_w;
    const bool ink = x >= g_border && y >= g_border && x < g_w - g_border &&
                     y < g_h - g_border;
    p[i * 4 + 0] = g_coloured ? static_cast<uint8_t>(text[0]) : 255;
    p[i * 4 + 1] = g_coloured ? 0 : 255;
    p[i * 4 + 2] = 255;
    p[i * 4 + 3] = ink ? 255 : 0;
  }
  *pixels = p;
  *width = g_w;
  *height = g_h;
  *is_color = g_coloured;
  return true;
}

class D2Labels : public D2Drawn {
protected:
  void SetUp() override {
    g_scale = 1.0f;
    g_w = 20, g_h = 10, g_border = 0;
    g_fail = g_coloured = false;
    g_seen.clear();
    d2_set_label_rasterizer(fake_raster);
    create_drawn(surface_state);
  }
  void TearDown() override {
    D2Drawn::TearDown();
    d2_set_label_rasterizer(nullptr);
  }
  void label(float x, float y, float size, int32_t align, const char *text,
             std::vector<float> colour = {1, 0, 0, 1}, const char *family = "",
             int32_t flags = 0) {
    expect_ok(call("add-label",
                   {number(x), number(y), number(size), integer(align),
                    number(colour[0]), number(colour[1]), number(colour[2]),
                    number(colour[3]), number(0), number(0), number(0),
                    number(0), str(text), str(family), integer(flags)}));
  }
  std::vector<uint8_t> grab(int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    if (!d2_grab_rgba(s, w, h, out.data()))
      out.clear();
    return out;
  }
  static rgba pixel(const std::vector<uint8_t> &p, int w, int x, int y) {
    const uint8_t *q = &p[(static_cast<size_t>(y) * w + x) * 4];
    return {q[0], q[1], q[2], q[3]};
  }
  // Bounding box (left, top, right, bottom exclusive) of the bright pixels.
  static std::vector<int> box(const std::vector<uint8_t> &p, int w, int h) {
    std::vector<int> b = {w, h, -1, -1};
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (p[(static_cast<size_t>(y) * w + x) * 4] > 128) {
          b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
          b[2] = std::max(b[2], x + 1), b[3] = std::max(b[3], y + 1);
        }
    return b;
  }
  d2_label_cache *cache() { return s->label_cache; }
  // Draws one slice of `labels` in a grab frame of its own; its pixels.
  std::vector<uint8_t> draw_slice(std::vector<d2_label> &labels, bool use_groups,
                                  int w = 64, int h = 64) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    vesk_clear_color clear = {0, 0, 0, 1};
    EXPECT_TRUE(vesk_gpu_2d_begin_frame(s->gpu, w, h, &clear, true));
    d2_draw_labels_slice(s, w, h, 1.0f, labels.data(), 0,
                         static_cast<int32_t>(labels.size()), use_groups);
    EXPECT_TRUE(vesk_gpu_2d_end_frame(s->gpu, out.data(), w, h));
    return out;
  }
};

d2_label make(float x, float y, const char *text, float alpha = 1.0f,
              int32_t slot = 0) {
  d2_label l = {};
  l.x = x, l.y = y, l.size = 13;
  l.color[0] = l.color[3] = alpha;
  l.group_slot = slot;
  l.text = const_cast<char *>(text);
  return l;
}

TEST_F(D2Labels, AlignmentCodesPutTheBitmapAroundTheAnchor) {
  struct row {
    int32_t align;
    std::vector<int> box;
  } rows[] = {
      {0x00, {50, 40, 70, 50}}, {0x01, {40, 40, 60, 50}},
      {0x02, {30, 40, 50, 50}}, {0x10, {50, 35, 70, 45}},
      {0x11, {40, 35, 60, 45}}, {0x22, {30, 30, 50, 40}},
      {0x20, {50, 30, 70, 40}}, {0x12, {30, 35, 50, 45}},
  };
  for (const row &r : rows) {
    expect_ok(call("clear-labels"));
    label(50, 40, 13, r.align, "Aligned");
    expect_ok(call("commit"));
    std::vector<uint8_t> p = grab(100, 80);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(box(p, 100, 80), r.box) << "align " << r.align;
    EXPECT_EQ(pixel(p, 100, r.box[0] + 5, r.box[1] + 5),
              (rgba{255, 0, 0, 255}));
  }
  EXPECT_EQ(cache()->rasterize_calls, 1u); // one text, one size: one bitmap
}

// A bitmap's transparent border stays out of the atlas (one texel of it is
// kept), while the whole bitmap still decides where the ink lands.
TEST_F(D2Labels, TransparentBordersStayOutOfTheAtlasAndTheInkStaysPut) {
  struct row {
    int32_t border, align;
    int32_t atlas_x; // the cursor after the one bitmap
    std::vector<int> box;
  } rows[] = {
      {0, 0x00, 1 + 20 + 2, {50, 40, 70, 50}},
      {3, 0x00, 1 + 16 + 2, {53, 43, 67, 47}},
      {3, 0x11, 1 + 16 + 2, {43, 38, 57, 42}},
      {3, 0x22, 1 + 16 + 2, {33, 33, 47, 37}},
  };
  for (const row &r : rows) {
    g_border = r.border;
    d2_atlas_reset(s);
    expect_ok(call("clear-labels"));
    label(50, 40, 13, r.align, "Bordered");
    expect_ok(call("commit"));
    std::vector<uint8_t> p = grab(100, 80);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(cache()->atlas_x, r.atlas_x) << "border " << r.border;
    EXPECT_EQ(box(p, 100, 80), r.box) << "align " << r.align;
  }
}

TEST_F(D2Labels, ScaleTwoDrawsTheDevicePixelBitmapAtItsLogicalSize) {
  g_scale = 2.0f;
  label(10, 10, 12, 0, "Hi");
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab(100, 80);
  // The bitmap is asked for at 24 device pixels and drawn 1:1 in device pixels.
  ASSERT_EQ(g_seen, (std::vector<std::string>{"Hi@24.000000"}));
  EXPECT_EQ(box(p, 100, 80), (std::vector<int>{20, 20, 40, 30}));
}

TEST_F(D2Labels, RealRasteriserRunsOncePerDistinctLabelAcrossFrames) {
  d2_set_label_rasterizer(nullptr);
  label(4, 4, 20, 0, "alpha", {1, 1, 1, 1});
  label(4, 40, 20, 0, "beta", {1, 1, 1, 1});
  label(60, 4, 20, 0, "alpha", {1, 1, 1, 1});
  expect_ok(call("commit"));
  for (int frame = 0; frame < 6; frame++) {
    std::vector<uint8_t> p = grab(128, 64);
    ASSERT_FALSE(p.empty());
    std::vector<int> b = box(p, 128, 64);
    EXPECT_GE(b[0], 4);
    EXPECT_LT(b[1], 20); // something was drawn near the top anchors
  }
  EXPECT_EQ(cache()->rasterize_calls, 2u);
  EXPECT_EQ(cache()->atlas_entry_count, 2);
  EXPECT_EQ(cache()->fallback_count, 0u);
  EXPECT_EQ(cache()->draw_calls, 6u); // one instanced draw per slice
}

TEST_F(D2Labels, CacheKeysTellHalfPixelSizesFontsAndFlagsApart) {
  struct row {
    float size;
    const char *family;
    int32_t flags;
    uint64_t calls_after; // rasteriser calls once this label was drawn too
  } rows[] = {
      {12.0f, "", 0, 1},      {12.2f, "", 0, 1}, {12.3f, "", 0, 2},
      {0.0f, "", 0, 3},       {4.0f, "", 0, 3},  {13.0f, "", 0, 3},
      {12.0f, "Serif", 0, 4}, {12.0f, "", 1, 5}, {12.0f, "Serif", 0, 5},
      {12.0f, "", 1, 5},
  };
  for (const row &r : rows) {
    label(10, 10, r.size, 0, "Same", {1, 0, 0, 1}, r.family, r.flags);
    expect_ok(call("commit"));
    ASSERT_FALSE(grab(64, 64).empty());
    EXPECT_EQ(cache()->rasterize_calls, r.calls_after)
        << r.size << " " << r.family;
  }
  EXPECT_EQ(g_seen[0], "Same@12.000000");
  EXPECT_EQ(g_seen[1], "Same@12.500000");
  EXPECT_EQ(g_seen[2], "Same@13.000000"); // size 0 and 4 are drawn at 13
}

TEST_F(D2Labels, HiddenFaintAndOffScreenLabelsNeverReachTheRasteriser) {
  auto *slots = static_cast<d2_resolved_group *>(
      std::calloc(4, sizeof(d2_resolved_group)));
  ASSERT_NE(slots, nullptr);
  slots[0] = slots[1] = slots[2] = slots[3] = d2_identity_group();
  slots[1].visible = 0;
  slots[2].opacity = 0.0005f;
  slots[3].opacity = 0.002f; // with label alpha 0.4: 0.0008
  s->group_slots = slots;
  s->group_slot_count = 4;
  struct row {
    d2_label label;
    uint64_t calls;
  } rows[] = {
      {make(10, 10, "hidden group", 1.0f, 1), 0},
      {make(10, 10, "faint group", 1.0f, 2), 0},
      {make(10, 10, "faint product", 0.4f, 3), 0},
      {make(10, 10, "faint label", 0.001f), 0},
      {make(10, -50, "top aligned, 50 above"), 0},
      {make(10, -40, "top aligned, 40 above"), 1},
      {make(70, 10, "right of the target"), 0},
      {make(10, 10, ""), 0},
      {make(10, 10, "shown", 1.0f, 7), 1}, // slot out of range: identity
  };
  for (row &r : rows) {
    uint64_t before = cache() != nullptr ? cache()->rasterize_calls : 0;
    std::vector<d2_label> one = {r.label};
    draw_slice(one, true);
    EXPECT_EQ(cache()->rasterize_calls - before, r.calls) << r.label.text;
  }
}

// The anchor and the clip follow both scales of the label's group; the
// size follows the smaller one.
TEST_F(D2Labels, GroupScaledApartMovesAndClipsByBothScalesAndSizesByTheSmaller) {
  auto *slots = static_cast<d2_resolved_group *>(std::calloc(2, sizeof(d2_resolved_group)));
  ASSERT_NE(slots, nullptr);
  slots[0] = slots[1] = d2_identity_group();
  s->group_slots = slots;
  s->group_slot_count = 2;
  struct row {
    const char *name;
    float scale, scale_y;
    const char *rasterised;
    std::vector<int> box; // left, top, right, bottom (exclusive)
  } rows[] = {
      // Anchor (4, 20) lands at (12, 42); the clip (0, 0, 8, 40) becomes
      // (4, 2, 16, 80): 12 of the bitmap's 20 columns show.
      {"uniform", 2, 2, "uniform@26.000000", {12, 42, 16 + 4, 52}},
      // Anchor at (16, 12); the clip becomes (4, 2, 24, 20).
      {"apart", 3, 0.5f, "apart@6.500000", {16, 12, 28, 22}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    slots[1].x = 4, slots[1].y = 2;
    slots[1].scale = r.scale, slots[1].scale_y = r.scale_y;
    std::vector<d2_label> one = {make(4, 20, r.name, 1.0f, 1)};
    one[0].clip[2] = 8, one[0].clip[3] = 40;
    g_seen.clear();
    std::vector<uint8_t> p = draw_slice(one, true);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], r.rasterised);
    EXPECT_EQ(box(p, 64, 64), r.box);
  }
}

TEST_F(D2Labels, CentredLabelLeftOfItsClipStillDrawsWhereItOverlaps) {
  g_w = 40;
  std::vector<d2_label> one = {make(18, 10, "centred")};
  one[0].align = 0x01; // spans 18 - 20 .. 18 + 20
  one[0].clip[0] = 20, one[0].clip[1] = 0, one[0].clip[2] = 30,
  one[0].clip[3] = 60;
  draw_slice(one, false);
  EXPECT_EQ(cache()->rasterize_calls, 1u);
  EXPECT_EQ(cache()->draw_calls, 1u);
  one[0].align = 0x00;
  one[0].x = 55; // left aligned, right of the clip: culled before hashing
  draw_slice(one, false);
  EXPECT_EQ(cache()->rasterize_calls, 1u);
  EXPECT_EQ(cache()->draw_calls, 1u);
}

TEST_F(D2Labels, AtlasOverflowResetsAndRedrawsTheSliceInTheSameFrame) {
  // Four 2000 x 500 bitmaps fill the atlas's four shelves.
  g_w = 2000, g_h = 500, g_coloured = true;
  const char *texts[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 4; i++)
    label(0, 20.0f * i, 13, 0, texts[i]);
  expect_ok(call("commit"));
  ASSERT_FALSE(grab(32, 100).empty());
  EXPECT_EQ(cache()->atlas_generation, 0u);
  EXPECT_EQ(cache()->rasterize_calls, 4u);

  // A (cached) then E (no room): the reset comes in the middle of the
  // slice, so A's record is made again from a fresh atlas.
  expect_ok(call("clear-labels"));
  label(0, 0, 13, 0, "A");
  label(0, 50, 13, 0, "E");
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab(32, 100);
  EXPECT_EQ(cache()->atlas_generation, 1u);
  EXPECT_EQ(cache()->rasterize_calls, 6u);
  EXPECT_EQ(pixel(p, 32, 10, 20), (rgba{'A', 0, 255, 255}));
  EXPECT_EQ(pixel(p, 32, 10, 70), (rgba{'E', 0, 255, 255}));
}

TEST_F(D2Labels, SecondOverflowInOneSliceDrawsWhatItHadAndGoesOn) {
  g_w = 2000, g_h = 500, g_coloured = true;
  const char *texts[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 5; i++)
    label(0, 20.0f * i, 13, 0, texts[i]);
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab(32, 100);
  // Both passes overflow at E; the second does not restart, so A to D are
  // drawn before the reset and E from the new atlas.
  EXPECT_EQ(cache()->atlas_generation, 2u);
  EXPECT_EQ(cache()->rasterize_calls, 10u);
  EXPECT_EQ(cache()->draw_calls, 2u);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(pixel(p, 32, 10, 20 * i + 10),
              (rgba{static_cast<uint8_t>(texts[i][0]), 0, 255, 255}))
        << texts[i];
}

TEST_F(D2Labels, TheEntryAfterTheLastAllowedResetsFirst) {
  g_w = g_h = 1;
  std::vector<std::string> texts;
  for (int i = 0; i < k_d2_atlas_max_entries; i++)
    texts.push_back("t" + std::to_string(i));
  std::vector<d2_label> many;
  for (const std::string &t : texts)
    many.push_back(make(10, 10, t.c_str()));
  draw_slice(many, false);
  EXPECT_EQ(cache()->atlas_entry_count, k_d2_atlas_max_entries);
  EXPECT_EQ(cache()->atlas_generation, 0u);
  draw_slice(many, false); // all warm
  EXPECT_EQ(cache()->rasterize_calls,
            static_cast<uint64_t>(k_d2_atlas_max_entries));
  std::vector<d2_label> one = {make(10, 10, "one more")};
  draw_slice(one, false);
  EXPECT_EQ(cache()->atlas_generation, 1u);
  EXPECT_EQ(cache()->atlas_entry_count, 1);
}

TEST_F(D2Labels, FailedRasteriserFallsBackToTheEightByEightFont) {
  g_fail = true;
  label(10, 10, 16, 0, "Hi",
        {0, 1, 0, 1}); // 32 half pixels: 2 x 2 per font pixel
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab(64, 48);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(cache()->fallback_count, 1u);
  const d2_label_cache_entry *e = nullptr;
  for (const d2_label_cache_entry &c : cache()->entries)
    if (c.used != 0)
      e = &c;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->width, 32);
  EXPECT_EQ(e->height, 16);
  EXPECT_EQ(e->is_color, 0);
  int wrong = 0, lit = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) {
      const char ch = "Hi"[x / 16];
      bool set =
          (k_font8x8[(ch - 32) * 8 + y / 2] & (0x80 >> ((x % 16) / 2))) != 0;
      lit += set ? 1 : 0;
      wrong += pixel(p, 64, 10 + x, 10 + y) !=
               (set ? rgba{0, 255, 0, 255} : rgba{0, 0, 0, 255});
    }
  EXPECT_GT(lit, 40);
  EXPECT_EQ(wrong, 0);
  ASSERT_FALSE(grab(64, 48).empty());
  EXPECT_EQ(cache()->rasterize_calls, 1u); // the fallback is cached too
}

TEST(D2LabelFallback, BlockSizeWidthCapAndUnknownBytes) {
  struct row {
    const char *text;
    int32_t pixel_size, width, height;
  } rows[] = {
      {"Hi", 32, 32, 16},
      {"x", 8, 8, 8},
      {"x", 1000, 128, 128},
      {"\xc3\xa9", 16, 16, 8},
      {"0123456789abcdefghij", 256, 2044, 128},
  };
  for (const row &r : rows) {
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(d2_label_fallback(r.text, r.pixel_size, &pixels, &w, &h))
        << r.text;
    EXPECT_EQ(w, r.width) << r.text;
    EXPECT_EQ(h, r.height) << r.text;
    std::free(pixels);
  }
  uint8_t *pixels = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(d2_label_fallback("", 32, &pixels, &w, &h));
  // Each byte of a two-byte character draws as "?".
  ASSERT_TRUE(d2_label_fallback("\xc3\xa9", 8, &pixels, &w, &h));
  std::vector<uint8_t> q, e(pixels, pixels + 16 * 8 * 4);
  std::free(pixels);
  ASSERT_TRUE(d2_label_fallback("??", 8, &pixels, &w, &h));
  q.assign(pixels, pixels + 16 * 8 * 4);
  EXPECT_EQ(q, e);
  std::free(pixels);
}

TEST(D2LabelKey, FoldsTextFamilySizeAndFlags) {
  uint64_t k = k_d2_fnv_basis;
  for (uint8_t b : {uint8_t{'a'}, uint8_t{0xFF}, uint8_t{'F'}})
    k = (k ^ b) * 0x100000001b3ull;
  uint64_t expected = ((k ^ 24u) * 0x100000001b3ull) ^ (3ull * 2654435761ull);
  EXPECT_EQ(d2_label_key("a", "F", 24, 3), expected);
  EXPECT_NE(d2_label_key("a", "F", 24, 3), d2_label_key("a", "", 24, 3));
  EXPECT_NE(d2_label_key("ab", "", 24, 0), d2_label_key("a", "b", 24, 0));
}

} // namespace
