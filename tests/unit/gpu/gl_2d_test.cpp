// SPDX-License-Identifier: GPL-3.0-or-later
// The 2D pipeline on the headless device: shape shading compared pixel by
// pixel with the CPU model for every kind, gradient, stroke, clip, group
// transform and opacity at scales 1 and 2; the shading edge cases; and the
// GPU object's operations with their refusals.
#include "gpu/vesk_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_test_drawable.h"
#include "gpu_2d_cases.h"

namespace {

using Pixels = cases2d::pixels;
using cases2d::k_identity;
using cases2d::row;
using cases2d::row_spec;
using cases2d::rows;

class Gpu2d : public ::testing::Test {
protected:
  vesk_gpu_context gpu{};
  vesk_gpu_2d *g = nullptr;
  void SetUp() override {
    ASSERT_TRUE(vesk_gpu_device_init_headless());
    ASSERT_TRUE(vesk_gpu_thread_attach(0, &gpu));
    g = vesk_gpu_2d_create(&gpu, k_font8x8);
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    vesk_gpu_2d_destroy(g);
    vesk_gpu_thread_detach(&gpu);
  }
  Pixels draw(const std::vector<float> &r, const std::vector<float> &groups, int w, int h,
              float scale, vesk_clear_color clear = {1, 1, 1, 1}) {
    return cases2d::draw_shapes(g, r, groups, w, h, scale, clear);
  }
};

::testing::AssertionResult matches(const Pixels &got, const Pixels &want, int w, int tolerance) {
  std::string m = cases2d::mismatch(got, want, w, tolerance);
  if (!m.empty())
    return ::testing::AssertionFailure() << m;
  return ::testing::AssertionSuccess();
}

void expect_none(const std::vector<std::string> &failed) {
  for (const std::string &f : failed)
    ADD_FAILURE() << f;
}

TEST_F(Gpu2d, ShadingMatchesTheCpuModelAtScaleOneAndTwo) {
  expect_none(cases2d::shape_failures(g, {1, 2}, {1, 1, 1, 1}));
}

TEST_F(Gpu2d, ShadingOverATransparentClearKeepsPremultipliedColour) {
  expect_none(cases2d::shape_failures(g, {1}, {0, 0, 0, 0}));
}

TEST_F(Gpu2d, ImagesAndLabelsMatchTheCpuModelAtScaleOneAndTwo) {
  expect_none(cases2d::image_failures(g, {1, 2}, {0.2f, 0.3f, 0.4f, 1}));
  expect_none(cases2d::label_failures(g, {1, 2}, {0.2f, 0.3f, 0.4f, 1}));
}

uint8_t alpha_at(const Pixels &p, int w, int x, int y) {
  return p[(static_cast<size_t>(y) * w + x) * 4 + 3];
}

// A software rasteriser draws circle marks with programs of their own, as
// points or as triangles; they must give the bytes the marker program
// gives, on the surface or across its edge, whatever the clip, group or
// scale.
TEST_F(Gpu2d, CircleMarksDrawTheSameBytesOnTheirOwnProgram) {
  using cases2d::group_row;
  using cases2d::group_table;
  using cases2d::in_slot;
  using cases2d::mark;
  const std::array<float, 4> teal = {0.1f, 0.6f, 0.6f, 0.7f}, ink = {0.1f, 0.1f, 0.2f, 1}, none = {};
  std::vector<row_spec> marks = {
      mark(4.3f, 5.6f, 5, D2_MARKER_CIRCLE, teal), mark(9.5f, 5.5f, 5, D2_MARKER_CIRCLE, teal, ink, 1.5f),
      mark(16.25f, 6.1f, 11, D2_MARKER_CIRCLE, none, ink, 2), mark(26.7f, 4.9f, 0.7f, D2_MARKER_CIRCLE, ink),
      mark(-1.2f, 14.4f, 6, D2_MARKER_CIRCLE, teal, ink, 1), mark(-9, 3, 4, D2_MARKER_CIRCLE, ink),
      mark(30.1f, 13.8f, 3, D2_MARKER_CIRCLE, teal, ink, 0.5f, D2_BUILT_SCALING)};
  row_spec clipped = mark(20.4f, 14.3f, 9, D2_MARKER_CIRCLE, teal, ink, 1);
  clipped.clip[0] = 17, clipped.clip[1] = 12.5f, clipped.clip[2] = 5.5f, clipped.clip[3] = 6;
  marks.push_back(clipped);
  const std::vector<float> groups = group_table(
      {group_row(3, 2, 2.5f, 2.5f, 0.8f), group_row(2, 1, 1.8f, 0.6f, 1),
       group_row(1, 3, 1, 1, 1, {6, 4, 15.5f, 9}), group_row(0, 0, 1, 1, 0)});
  struct of_case {
    const char *name;
    float slot;
  } cases[] = {{"unmoved", 0}, {"zoomed", 1}, {"scaled apart", 2}, {"group clip", 3}, {"hidden", 4}};
  for (const of_case &c : cases) {
    std::vector<row_spec> in;
    for (const row_spec &m : marks)
      in.push_back(in_slot(m, c.slot));
    for (float scale : {1.0f, 1.5f, 2.0f}) {
      int w = static_cast<int>(36 * scale), h = static_cast<int>(22 * scale);
      g->software = 0;
      Pixels want = draw(rows(in), groups, w, h, scale);
      g->software = 1;
      Pixels got = draw(rows(in), groups, w, h, scale);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(matches(got, want, w, 0)) << c.name << " at scale " << scale;
    }
  }
}

TEST_F(Gpu2d, RectangleEdgeIsHalfCoveredWhereATriangleEdgeIsFull) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  // Pixel centre x = 10.5 lies exactly on both right edges.
  Pixels rect = draw(rows({{1, {0.5f, 0.5f, 10, 10}, {1, 1, 1, 1}}}), k_identity, 16, 16, 1, clear);
  ASSERT_FALSE(rect.empty());
  EXPECT_EQ(alpha_at(rect, 16, 5, 5), 255);
  EXPECT_NEAR(alpha_at(rect, 16, 10, 5), 128, 1);
  Pixels tri = draw(rows({{6, {10.5f, 0, 10.5f, 16, 0, 8}, {1, 1, 1, 1}}}), k_identity, 16, 16, 1,
                    clear);
  ASSERT_FALSE(tri.empty());
  EXPECT_EQ(alpha_at(tri, 16, 10, 8), 255);
  EXPECT_EQ(alpha_at(tri, 16, 5, 8), 255);
}

TEST_F(Gpu2d, RadiusBeyondHalfTheShorterSideMakesAStadium) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  Pixels huge = draw(rows({{2, {2, 2, 30, 10, 0, 0, 0, 0, 1000}, {1, 1, 1, 1}}}), k_identity, 40, 16, 1, clear);
  Pixels half = draw(rows({{2, {2, 2, 30, 10, 0, 0, 0, 0, 5}, {1, 1, 1, 1}}}), k_identity, 40, 16, 1, clear);
  ASSERT_FALSE(huge.empty());
  EXPECT_EQ(huge, half);
  EXPECT_EQ(alpha_at(huge, 40, 16, 7), 255); // the middle is filled
  EXPECT_EQ(alpha_at(huge, 40, 2, 2), 0);    // the corner is round
}

TEST_F(Gpu2d, SweepSevenIsAFullRingAndSweepZeroAtMostHalf) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  Pixels full = draw(rows({{7, {16, 16, 12, 6, 0.3f, 7}, {1, 1, 1, 1}}}), k_identity, 32, 32, 1, clear);
  Pixels ring = draw(rows({{7, {16, 16, 12, 6, 0, 6.2831853f}, {1, 1, 1, 1}}}), k_identity, 32, 32, 1, clear);
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full, ring);
  EXPECT_EQ(alpha_at(full, 32, 16, 7), 255);  // on the ring above the centre
  EXPECT_EQ(alpha_at(full, 32, 16, 16), 0);   // the hole
  Pixels none = draw(rows({{7, {16, 16, 12, 6, 0, 0}, {1, 1, 1, 1}}}), k_identity, 32, 32, 1, clear);
  for (size_t i = 3; i < none.size(); i += 4)
    ASSERT_LE(none[i], 128) << i / 4;
}

TEST_F(Gpu2d, GlyphCodesOutsideTheFontShowSpaceOrTilde) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  auto glyph = [&](float code) {
    return draw(rows({{8, {0, 0, 16, 16, 0, 0, 0, 0, code}, {1, 1, 1, 1}}}), k_identity, 16, 16, 1, clear);
  };
  Pixels newline = glyph(10), tilde = glyph(126), high = glyph(200), space = glyph(32);
  ASSERT_FALSE(newline.empty());
  EXPECT_EQ(newline, space);
  EXPECT_EQ(high, tilde);
  EXPECT_EQ(alpha_at(tilde, 16, 5, 1), 255); // "~" top row 32: bit 5 set -> column 2
  EXPECT_EQ(alpha_at(tilde, 16, 1, 1), 0);
  for (size_t i = 3; i < space.size(); i += 4)
    ASSERT_EQ(space[i], 0);
}

TEST_F(Gpu2d, WidthZeroLineIsOneLogicalPixelWide) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  for (float scale : {1.0f, 2.0f}) {
    int size = static_cast<int>(20 * scale);
    Pixels p = draw(rows({{4, {0, 10, 20, 10}, {}, {1, 1, 1, 1}, 0}}), k_identity, size, size, scale, clear);
    ASSERT_FALSE(p.empty());
    // Summed coverage down one column is the line's width in device pixels.
    double sum = 0;
    int x = size / 2;
    for (int y = 0; y < size; y++)
      sum += alpha_at(p, size, x, y) / 255.0;
    EXPECT_NEAR(sum, scale, 0.1) << scale;
  }
}

TEST_F(Gpu2d, SlotWithOpacityZeroDrawsNothing) {
  std::vector<float> groups = cases2d::group_table(
      {k_identity, k_identity, cases2d::group_row(0, 0, 1, 1, 0)}); // slot 3
  row_spec r{1, {0, 0, 16, 16}, {1, 0, 0, 1}, {0, 1, 0, 1}, 2};
  r.slot = 3;
  const vesk_clear_color clear = {0, 0, 1, 1};
  Pixels p = draw(rows({r}), groups, 16, 16, 1, clear);
  ASSERT_FALSE(p.empty());
  for (size_t i = 0; i < p.size(); i += 4)
    ASSERT_TRUE(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 255 && p[i + 3] == 255) << i / 4;
}

TEST_F(Gpu2d, RowsAndGroupsKeepCpuCopiesWithVersions) {
  std::vector<float> r = rows({{1, {0, 0, 4, 4}}, {1, {0, 0, 4, 4}}});
  uint64_t v = g->rows_version;
  vesk_gpu_2d_upload_shapes(g, r.data(), 2);
  EXPECT_EQ(g->row_count, 2);
  EXPECT_EQ(g->row_capacity, 64);
  EXPECT_EQ(g->rows_version, v + 1);
  std::vector<float> one = row({3, {1, 2, 3}});
  vesk_gpu_2d_patch_shape_row(g, 2, one.data()); // one past the end
  vesk_gpu_2d_patch_shape_row(g, -1, one.data());
  vesk_gpu_2d_patch_shape_row(g, 0, nullptr);
  EXPECT_EQ(g->rows_version, v + 1);
  vesk_gpu_2d_patch_shape_row(g, 1, one.data());
  EXPECT_EQ(g->rows_version, v + 2);
  EXPECT_EQ(g->rows[k_gpu_2d_row_floats + D2_SLOT_KIND], 3.0f);
  std::vector<float> many(65 * k_gpu_2d_row_floats, 1.0f);
  vesk_gpu_2d_upload_shapes(g, many.data(), 65);
  EXPECT_EQ(g->row_capacity, 128);
  vesk_gpu_2d_upload_shapes(g, nullptr, 5);
  EXPECT_EQ(g->row_count, 0);
  // The identity slot exists from creation; count 0 keeps the table.
  EXPECT_EQ(g->group_row_count, 1);
  EXPECT_EQ(g->group_row_capacity, 32);
  EXPECT_EQ(std::vector<float>(g->group_rows, g->group_rows + k_gpu_2d_group_floats), k_identity);
  uint64_t gv = g->groups_version;
  vesk_gpu_2d_upload_groups(g, k_identity.data(), 0);
  EXPECT_EQ(g->groups_version, gv);
  std::vector<float> groups(33 * k_gpu_2d_group_floats, 0.5f);
  vesk_gpu_2d_upload_groups(g, groups.data(), 33);
  EXPECT_EQ(g->group_row_count, 33);
  EXPECT_EQ(g->group_row_capacity, 64);
  EXPECT_EQ(g->groups_version, gv + 1);
}

TEST_F(Gpu2d, BeginUploadsOnlyWhatMovedAndCountZeroDrawsNothing) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  std::vector<float> r = rows({{1, {0, 0, 8, 8}, {1, 1, 1, 1}}});
  Pixels first = draw(r, k_identity, 8, 8, 1, clear);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(g->rows_uploaded, g->rows_version);
  EXPECT_EQ(g->groups_uploaded, g->groups_version);
  EXPECT_EQ(alpha_at(first, 8, 4, 4), 255);
  vesk_gpu_2d_upload_shapes(g, nullptr, 0);
  Pixels out(8 * 8 * 4);
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 8, 8, &clear, true));
  vesk_gpu_2d_draw_shapes(g, 8, 8, 1, 0, 1); // beyond the rows: refused
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 8, 8));
  EXPECT_EQ(alpha_at(out, 8, 4, 4), 0);
}

// Rows of a group scaled apart are shaded as such however they run: a long
// run of circles and rectangles, which would otherwise go to the program
// for simple rows, and the same rows interleaved with rows of other groups.
TEST_F(Gpu2d, ScaledApartRowsShadeAsScaledApartInRunsOfAnyLength) {
  const std::vector<float> groups =
      cases2d::group_table({cases2d::group_row(1, 2, 2.5f, 0.5f, 1), cases2d::group_row(1, 2, 1, 1, 1)});
  struct Case {
    const char *name;
    int other_every; // every nth row goes to the uniform group; 0 for none
  };
  const Case cases[] = {{"twenty rows in one run", 0}, {"runs broken by other rows", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<row_spec> specs;
    for (int i = 0; i < 20; i++) {
      float x = static_cast<float>(i % 5 * 4), y = static_cast<float>(i / 5 * 16);
      row_spec r = i % 2 == 0 ? row_spec{3, {x + 2, y + 8, 1.7f}, {0.9f, 0.3f, 0.1f, 1}}
                              : row_spec{1, {x + 0.3f, y + 3.1f, 2.9f, 9.3f}, {0.1f, 0.3f, 0.9f, 1}};
      r.slot = c.other_every > 0 && i % c.other_every == 0 ? 2 : 1;
      specs.push_back(r);
    }
    std::vector<float> r = rows(specs);
    for (float scale : {1.0f, 2.0f}) {
      int w = static_cast<int>(56 * scale), h = static_cast<int>(36 * scale);
      EXPECT_TRUE(matches(draw(r, groups, w, h, scale),
                          ref2d::render(r, groups, w, h, scale, {1, 1, 1, 1}), w, cases2d::k_tolerance))
          << "scale " << scale;
    }
  }
}

// An ellipse a million logical pixels from its group's origin keeps soft
// ends, as one at the origin does: the steps that measure the distance's
// gradient stay longer than float precision there.
TEST_F(Gpu2d, ScaledApartEdgesStaySoftFarFromTheGroupOrigin) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  // Content centre (x0, 40), radius 10, scaled (2, 0.5): on the surface
  // the ellipse is centred on (24, 20) with radii 20 and 5.
  for (float x0 : {0.0f, 1048576.0f}) {
    SCOPED_TRACE(x0);
    row_spec e{3, {x0, 40, 10}, {1, 1, 1, 1}};
    e.slot = 1;
    std::vector<float> groups = cases2d::group_table({cases2d::group_row(24 - 2 * x0, 0, 2, 0.5f, 1)});
    Pixels p = draw(rows({e}), groups, 48, 40, 1, clear);
    ASSERT_FALSE(p.empty());
    auto soft = [&](int from, int to) {
      int n = 0;
      for (int x = from; x <= to; x++)
        n += alpha_at(p, 48, x, 20) > 20 && alpha_at(p, 48, x, 20) < 235;
      return n;
    };
    EXPECT_GE(soft(1, 7), 1);
    EXPECT_GE(soft(40, 46), 1);
    EXPECT_EQ(alpha_at(p, 48, 24, 20), 255);
  }
}

// A patched row damages the box its quad can cover: the shape's bounds
// with half its stroke and 3 pixels of margin, in content units of the
// smaller scale, mapped by both scales.
TEST_F(Gpu2d, PatchDamageCoversTheQuadUnderBothScalesAndKeptStrokes) {
  struct Case {
    const char *name;
    std::vector<float> group;
    std::array<float, 4> damage;
  };
  // A rectangle (4, 8, 6, 10) with a stroke 3 wide.
  const Case cases[] = {
      // Margin 1.5 + 3 / 2 = 3: content x 1 .. 13, y 5 .. 21.
      {"uniform", cases2d::group_row(10, 20, 2, 2, 1), {12, 30, 36, 62}},
      // Margin (3 / 0.5) / 2 + 3 / 0.5 = 9: content x -5 .. 19, y -1 .. 27.
      {"apart, strokes kept", cases2d::group_row(10, 20, 2, 0.5f, 1, {0, 0, 0, 0}, true),
       {0, 19.5f, 48, 33.5f}},
  };
  row_spec box{1, {4, 8, 6, 10}, {1, 1, 1, 1}, {0, 0, 0, 1}, 3};
  box.slot = 1;
  const std::vector<float> r = row(box);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> groups = cases2d::group_table({c.group});
    vesk_gpu_2d_upload_shapes(g, r.data(), 1);
    vesk_gpu_2d_upload_groups(g, groups.data(), 2);
    g->damage_all = 0;
    g->damage[0] = 1, g->damage[2] = 0; // nothing damaged yet
    vesk_gpu_2d_patch_shape_row(g, 0, r.data());
    ASSERT_EQ(g->damage_all, 0);
    EXPECT_EQ(std::vector<float>(g->damage, g->damage + 4),
              std::vector<float>(c.damage.begin(), c.damage.end()));
  }
}

// Lowers the row limit for one test and puts GL's own back after it.
struct row_limit {
  explicit row_limit(uint64_t rows) { gl_set_row_limit(rows); }
  ~row_limit() { gl_set_row_limit(0); }
};

// A buffer grows only up to the texture-buffer limit (lowered here), so rows
// that fit under it get one; more rows than one buffer holds are drawn in
// passes.  Either way a frame shows exactly what it shows without a limit,
// never rows of an older frame.
TEST_F(Gpu2d, RowsNearOrBeyondTheBufferLimitDrawAsWithoutIt) {
  std::vector<row_spec> grid;
  for (int i = 0; i < 100; i++) {
    float x = static_cast<float>(i % 10 * 4), y = static_cast<float>(i / 10 * 4);
    float c = static_cast<float>(i) / 100.0f;
    if (i % 30 == 7) // breaks the runs the simple program takes
      grid.push_back({3, {x + 2, y + 2, 2}, {c, 1 - c, 0.5f, 1}});
    else
      grid.push_back({1, {x, y, 4, 4}, {c, 0.3f, 1 - c, 1}});
  }
  const std::vector<float> many = rows(grid);
  const std::vector<float> few = rows({{1, {0, 0, 40, 40}, {1, 1, 1, 1}}});
  const Pixels want = draw(many, k_identity, 40, 40, 1);
  ASSERT_FALSE(want.empty());
  struct Case {
    const char *name;
    uint64_t limit; // float4s
    std::vector<int32_t> slices; // where each draw ends
  };
  const Case cases[] = {
      {"900 float4s fit under 1000", 1000, {100}},
      {"seven rows a pass", 63, {100}},
      {"passes across slices", 63, {5, 50, 51, 100}},
  };
  const vesk_clear_color clear = {1, 1, 1, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vesk_gpu_2d_destroy(g);
    g = vesk_gpu_2d_create(&gpu, k_font8x8);
    ASSERT_NE(g, nullptr);
    row_limit lowered(c.limit);
    // A first frame leaves a small buffer holding other rows.
    ASSERT_FALSE(draw(few, k_identity, 40, 40, 1).empty());
    vesk_gpu_2d_upload_shapes(g, many.data(), 100);
    // The second frame draws the same rows again without uploading them.
    for (int frame = 0; frame < 2; frame++) {
      Pixels out(want.size());
      ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 40, 40, &clear, true));
      int32_t first = 0;
      for (int32_t end : c.slices) {
        vesk_gpu_2d_draw_shapes(g, 40, 40, 1, first, end - first);
        first = end;
      }
      ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 40, 40));
      EXPECT_TRUE(matches(out, want, 40, 0)) << "frame " << frame;
    }
  }
}

// Partial window frames need the back buffer kept across swaps: the object
// draws them only where the surface, asked to keep it, says it does.  The
// headless device's pbuffers cannot keep it.
TEST_F(Gpu2d, PatchedMarkAndLineRowsDamageWhatTheyReachOnScreen) {
  // Slot 1 at (10, 20) scaled by 4; boxes are surface logical pixels.
  struct damage_case {
    const char *name;
    row_spec before, after;
    std::array<float, 4> box;
  };
  const std::array<float, 4> ink = {0, 0, 0, 1};
  row_spec moved = cases2d::mark(2, 1, 8, D2_MARKER_CIRCLE, ink, ink, 2);
  std::vector<row_spec> line = cases2d::polyline({0, 0, 1, 1, 3, 1, 4, 4}, 2, ink, ink, 5);
  const std::vector<damage_case> cases = {
      {"pixel-sized mark moved", cases2d::mark(1, 1, 8, D2_MARKER_CIRCLE, ink, ink, 2), moved,
       {7.5f, 17.5f, 24.5f, 30.5f}},
      {"scaling mark", cases2d::mark(1, 1, 2, D2_MARKER_SQUARE, ink, {}, 0, D2_BUILT_SCALING),
       cases2d::mark(1, 1, 2, D2_MARKER_SQUARE, ink, {}, 0, D2_BUILT_SCALING), {8.5f, 18.5f, 19.5f, 29.5f}},
      {"segment", line[4], line[4], {11.5f, 21.5f, 24.5f, 26.5f}},
      {"area", line[1], line[1], {12.5f, 22.5f, 23.5f, 41.5f}},
  };
  std::vector<float> groups = cases2d::group_table({cases2d::group_row(10, 20, 4, 4, 1)});
  vesk_gpu_2d_upload_groups(g, groups.data(), 2);
  for (damage_case c : cases) {
    c.before.slot = c.after.slot = 1;
    std::vector<float> before = row(c.before), after = row(c.after);
    vesk_gpu_2d_upload_shapes(g, before.data(), 1);
    g->damage_all = 0;
    g->damage[0] = 1, g->damage[2] = 0;
    vesk_gpu_2d_patch_shape_row(g, 0, after.data());
    EXPECT_EQ(g->damage_all, 0) << c.name;
    EXPECT_EQ(std::vector<float>(g->damage, g->damage + 4),
              std::vector<float>(c.box.begin(), c.box.end()))
        << c.name;
  }
}

TEST_F(Gpu2d, PartialFramesOnlyWhereTheSurfaceKeepsItsBackBuffer) {
  EGLSurface drawable = gl_test_drawable(gpu, 8, 8);
  ASSERT_NE(drawable, EGL_NO_SURFACE);
  vesk_gpu_context presenting = gpu;
  presenting.swap_chain = drawable;
  vesk_gpu_2d *shown = vesk_gpu_2d_create(&presenting, k_font8x8);
  ASSERT_NE(shown, nullptr);
  EGLint behaviour = 0;
  ASSERT_TRUE(eglQuerySurface(gpu.device, drawable, EGL_SWAP_BEHAVIOR, &behaviour));
  EXPECT_EQ(behaviour, EGL_BUFFER_DESTROYED);
  EXPECT_EQ(shown->preserved, 0);
  vesk_gpu_2d_destroy(shown);
  ASSERT_TRUE(gl_test_drop_drawable(gpu, drawable));
  EXPECT_EQ(g->preserved, 0); // no window surface at all
}

TEST_F(Gpu2d, FrameRefusalsAndASecondBegin) {
  const vesk_clear_color clear = {1, 0, 0, 1};
  EXPECT_FALSE(vesk_gpu_2d_begin_frame(nullptr, 4, 4, &clear, true));
  EXPECT_FALSE(vesk_gpu_2d_begin_frame(g, 0, 4, &clear, true));
  EXPECT_FALSE(vesk_gpu_2d_begin_frame(g, 4, -1, &clear, true));
  EXPECT_FALSE(vesk_gpu_2d_end_frame(g, nullptr, 4, 4));
  // No window surface: a presenting frame has no target.
  EXPECT_FALSE(vesk_gpu_2d_begin_frame(g, 4, 4, &clear, false));
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 4, 4, &clear, true));
  EXPECT_FALSE(vesk_gpu_2d_begin_frame(g, 4, 4, &clear, true));
  Pixels out(4 * 4 * 4, 0);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 4, 4));
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[3], 255);
  EXPECT_FALSE(vesk_gpu_2d_end_frame(g, out.data(), 4, 4));
  // Without an output buffer a grab frame still closes and answers true.
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 4, 4, &clear, true));
  EXPECT_TRUE(vesk_gpu_2d_end_frame(g, nullptr, 4, 4));
  // Null objects do nothing.
  vesk_gpu_2d_resize(nullptr);
  vesk_gpu_2d_upload_shapes(nullptr, nullptr, 1);
  vesk_gpu_2d_patch_shape_row(nullptr, 0, nullptr);
  vesk_gpu_2d_upload_groups(nullptr, nullptr, 1);
  vesk_gpu_2d_atlas_reset(nullptr);
  vesk_gpu_2d_atlas_upload(nullptr, 0, 0, 1, 1, out.data());
  EXPECT_EQ(vesk_gpu_2d_img_create(nullptr, 1, 1, out.data()), 0);
  vesk_gpu_2d_img_destroy(nullptr, 1);
  vesk_gpu_2d_draw_shapes(nullptr, 1, 1, 1, 0, 1);
  vesk_gpu_2d_draw_labels(nullptr, 1, 1, 1, nullptr, 1);
  vesk_gpu_2d_destroy(nullptr);
  EXPECT_EQ(vesk_gpu_2d_create(nullptr, k_font8x8), nullptr);
  EXPECT_EQ(vesk_gpu_2d_create(&gpu, nullptr), nullptr);
}

TEST_F(Gpu2d, ImageSlotsRunOutAtTheHundredTwentyNinth) {
  const uint8_t texel[4] = {255, 0, 0, 255};
  std::vector<int32_t> handles;
  for (int i = 0; i < 128; i++)
    handles.push_back(vesk_gpu_2d_img_create(g, 1, 1, texel));
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 128);
  EXPECT_EQ(vesk_gpu_2d_img_create(g, 1, 1, texel), 0);
  EXPECT_EQ(vesk_gpu_2d_img_create(g, 0, 1, texel), 0);
  vesk_gpu_2d_img_destroy(g, 0);
  vesk_gpu_2d_img_destroy(g, 129);
  vesk_gpu_2d_img_destroy(g, 40);
  EXPECT_EQ(vesk_gpu_2d_img_create(g, 1, 1, texel), 40);
}

TEST_F(Gpu2d, ImagesDrawWithOpacityClipAndRoundedCorners) {
  const uint8_t texels[] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  int32_t image = vesk_gpu_2d_img_create(g, 2, 2, texels);
  ASSERT_GT(image, 0);
  const vesk_clear_color clear = {0, 0, 0, 0};
  const float rect[4] = {2, 2, 12, 12}, no_clip[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 8, 16};
  Pixels out(16 * 16 * 4);
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 16, 16, &clear, true));
  vesk_gpu_2d_draw_image(g, image, 16, 16, 1, rect, 0, 0.5f, clip);
  vesk_gpu_2d_draw_image(g, 129, 16, 16, 1, rect, 0, 1, no_clip);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 16, 16));
  EXPECT_NEAR(alpha_at(out, 16, 4, 4), 128, 1);
  EXPECT_EQ(alpha_at(out, 16, 10, 4), 0); // clipped away
  EXPECT_EQ(alpha_at(out, 16, 1, 1), 0);  // outside the rectangle
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 16, 16, &clear, true));
  vesk_gpu_2d_draw_image(g, image, 16, 16, 1, rect, 1e6f, 1, no_clip);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 16, 16));
  EXPECT_EQ(alpha_at(out, 16, 8, 8), 255);
  EXPECT_EQ(alpha_at(out, 16, 2, 2), 0); // the corner of a circle
}

TEST_F(Gpu2d, LabelsSampleTheAtlasAsMaskOrColourBitmap) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  // A white cell with full coverage and a blue cell, side by side.
  const uint8_t cells[] = {255, 255, 255, 255, 0, 0, 255, 255};
  float record[16] = {2, 2, 8, 8, 0, 0, 0.5f / 2048, 0.5f / 2048, 0, 1, 0, 1, 0, 0, 0, 0};
  Pixels out(16 * 16 * 4);
  // No atlas yet: nothing drawn.
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 16, 16, &clear, true));
  vesk_gpu_2d_draw_labels(g, 16, 16, 1, record, 1);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 16, 16));
  EXPECT_EQ(alpha_at(out, 16, 5, 5), 0);
  vesk_gpu_2d_atlas_upload(g, 0, 0, 2, 1, cells);
  vesk_gpu_2d_atlas_upload(g, 2047, 0, 2, 1, cells); // reaches outside: refused
  record[4] = 0.25f / 2048, record[5] = 0.25f / 2048;
  record[6] = 0.0f, record[7] = 0.0f;
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 16, 16, &clear, true));
  vesk_gpu_2d_draw_labels(g, 16, 16, 1, record, 1); // mask: label colour green
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 16, 16));
  size_t at = (5 * 16 + 5) * 4;
  EXPECT_EQ(out[at + 1], 255);
  EXPECT_EQ(out[at + 3], 255);
  record[4] = 1.5f / 2048, record[6] = -1e-9f; // colour bitmap of the blue cell
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(g, 16, 16, &clear, true));
  vesk_gpu_2d_draw_labels(g, 16, 16, 1, record, 1);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(g, out.data(), 16, 16));
  EXPECT_EQ(out[at + 2], 255);
  EXPECT_EQ(out[at + 1], 0);
  vesk_gpu_2d_atlas_reset(g);
  EXPECT_EQ(g->atlas_texture, 0u);
}

// More label records than one buffer holds are drawn in passes.
TEST_F(Gpu2d, LabelsBeyondTheBufferLimitDrawInPasses) {
  const vesk_clear_color clear = {0, 0, 0, 0};
  const uint8_t white[] = {255, 255, 255, 255};
  vesk_gpu_2d_atlas_upload(g, 0, 0, 1, 1, white);
  // Five 2 x 2 labels side by side, each its own colour.
  std::vector<float> records;
  for (int i = 0; i < 5; i++) {
    const float c = static_cast<float>(i + 1) / 5.0f;
    records.insert(records.end(), {static_cast<float>(i * 2), 0, 2, 2, 0.25f / 2048,
                                   0.25f / 2048, 0, 0, c, 1 - c, 0.5f, 1, 0, 0, 0, 0});
  }
  auto frame = [&] {
    Pixels out(10 * 2 * 4);
    if (!vesk_gpu_2d_begin_frame(g, 10, 2, &clear, true))
      return Pixels{};
    vesk_gpu_2d_draw_labels(g, 10, 2, 1, records.data(), 5);
    if (!vesk_gpu_2d_end_frame(g, out.data(), 10, 2))
      return Pixels{};
    return out;
  };
  const Pixels want = frame();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(alpha_at(want, 10, 9, 1), 255);
  vesk_gpu_2d_destroy(g);
  g = vesk_gpu_2d_create(&gpu, k_font8x8);
  ASSERT_NE(g, nullptr);
  vesk_gpu_2d_atlas_upload(g, 0, 0, 1, 1, white);
  row_limit lowered(8); // two records a pass
  EXPECT_TRUE(matches(frame(), want, 10, 0));
}

} // namespace
