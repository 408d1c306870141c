// SPDX-License-Identifier: GPL-3.0-or-later
// The hosts' shared plain rules, driven by tables: rounding, the
// frame-window choice, scale normalisation, the render wait and the
// placement and bounding region of a surface.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/vesk_host_rules.h"
#include "x11_test_support.h"

namespace {

TEST(HostRules, RoundsHalvesAwayFromZeroAndClamps) {
  struct row {
    double v;
    int32_t want;
  } rows[] = {{0.5, 1},         {-0.5, -1},       {1.49, 1},       {2.5, 3},
              {-2.5, -3},       {-1.2, -1},       {NAN, 0},        {1e20, INT32_MAX},
              {-1e20, INT32_MIN}, {INFINITY, INT32_MAX}};
  for (const row &r : rows)
    EXPECT_EQ(vesk_host_round(r.v), r.want) << r.v;
}

struct candidate {
  uint32_t window;
  int32_t width, height;
  bool title;
};

struct search_case {
  const char *what;
  double expected_width, expected_height;
  std::vector<candidate> seen; // in visit order
  bool found;
  uint32_t best;
};

TEST(HostRules, FrameSearchPicksByScoreAndKeepsTheEarlierOnTies) {
  const search_case cases[] = {
      {"15 px is never a candidate", 0, 0, {{1, 15, 400, true}, {2, 400, 15, true}}, false, 0},
      {"16 px is", 0, 0, {{1, 15, 400, true}, {2, 16, 16, false}}, true, 2},
      {"no size, no title: the first", 0, 0, {{1, 800, 600, false}, {2, 800, 600, false}}, true, 1},
      {"closest size", 800, 600, {{1, 640, 480, false}, {2, 810, 590, false}}, true, 2},
      {"title beats size", 800, 600, {{1, 800, 600, false}, {2, 1799, 600, true}}, true, 2},
      {"title loses past 1000 more", 800, 600, {{1, 800, 600, false}, {2, 1801, 600, true}}, true, 1},
      {"exactly 1000 more ties: earlier wins", 800, 600,
       {{1, 800, 600, false}, {2, 1300, 1100, true}}, true, 1},
      {"the same tie the other way round", 800, 600,
       {{2, 1300, 1100, true}, {1, 800, 600, false}}, true, 2},
      {"a size given in one side only is no size", 800, 0,
       {{1, 100, 100, false}, {2, 800, 600, false}}, true, 1},
  };
  for (const search_case &c : cases) {
    vesk_host_search s;
    vesk_host_search_init(&s, c.expected_width, c.expected_height);
    for (const candidate &w : c.seen)
      vesk_host_search_consider(&s, w.window, w.width, w.height, w.title);
    EXPECT_EQ(s.found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(s.best, c.best) << c.what;
    }
  }
}

TEST(HostRules, NormalisesMeasuredScale) {
  struct row {
    double ratio, dpi, want;
  } rows[] = {
      {1.07, 0, 1.0},  {0.93, 0, 1.0},  {1.09, 0, 1.09}, {0.45, 0, 1.0},
      {4.2, 0, 1.0},   {2.0, 0, 2.0},   {1.24, 1.25, 1.25}, {1.5, 1.25, 1.5},
      {1.19, 1.25, 1.19}, {1.2, 1.04, 1.2}, {NAN, 1.25, 1.0}, {INFINITY, 0, 1.0},
  };
  for (const row &r : rows)
    EXPECT_DOUBLE_EQ(vesk_host_normalize_scale(r.ratio, r.dpi), r.want)
        << r.ratio << " at DPI scale " << r.dpi;
}

TEST(HostRules, FrameScaleNeedsAFrameAbove16AndAClientSize) {
  struct row {
    int32_t cw, ch;
    double fw, fh, dpi, sx, sy;
  } rows[] = {
      {1600, 1200, 800, 600, 0, 2.0, 2.0},
      {1600, 600, 800, 600, 0, 2.0, 1.0},
      {1600, 1200, 16, 600, 0, 1.0, 1.0},
      {1600, 1200, 800, 16, 0, 1.0, 1.0},
      {1600, 1200, 17, 17, 0, 1.0, 1.0}, // ratios far above 4
      {0, 1200, 800, 600, 0, 1.0, 1.0},
      {992, 744, 800, 600, 1.25, 1.25, 1.25},
  };
  for (const row &r : rows) {
    double sx = 0, sy = 0;
    vesk_host_frame_scale(r.cw, r.ch, r.fw, r.fh, r.dpi, &sx, &sy);
    EXPECT_DOUBLE_EQ(sx, r.sx) << r.cw << "/" << r.fw;
    EXPECT_DOUBLE_EQ(sy, r.sy) << r.ch << "/" << r.fh;
  }
}

TEST(HostRules, WaitFollowsVisibilityModeAndFrameRate) {
  struct row {
    bool visible;
    int32_t continuous;
    double fps;
    int32_t want;
  } rows[] = {
      {true, 1, 60, 16},   {true, 1, 1000, 4},  {true, 1, 0, 16},
      {true, 1, -5, 16},   {true, 1, NAN, 16},  {true, 1, 30, 33},
      {true, 1, 250, 4},   {true, 1, 200, 5},   {false, 1, 60, 100},
      {true, 0, 60, 100},  {true, 2, 60, 100},  {true, 1, 1e-9, INT32_MAX},
  };
  for (const row &r : rows)
    EXPECT_EQ(vesk_host_wait_ms(r.visible, r.continuous, r.fps), r.want)
        << r.visible << " " << r.continuous << " " << r.fps;
}


TEST(HostRules, HidesWithoutAWholeFramePixelOfOverlap) {
  struct row {
    const char *what;
    vesk_surface_config c;
    bool shown;
  } rows[] = {
      {"plain", placed(10, 10, 100, 50), true},
      {"flag off", [] { auto c = placed(10, 10, 100, 50); c.visible = 0; return c; }(), false},
      {"clip beside", [] { auto c = placed(10, 10, 100, 50); c.clip_x = 200; c.clip_y = 0;
                           c.clip_w = 50; c.clip_h = 500; return c; }(), false},
      {"0.9 px overlap", [] { auto c = placed(10, 10, 100, 50); c.clip_x = 109.1; c.clip_y = 0;
                              c.clip_w = 50; c.clip_h = 500; return c; }(), false},
      {"1 px overlap", [] { auto c = placed(10, 10, 100, 50); c.clip_x = 109; c.clip_y = 0;
                            c.clip_w = 50; c.clip_h = 500; return c; }(), true},
      {"zero clip means none", [] { auto c = placed(10, 10, 100, 50); c.clip_x = 500;
                                    c.clip_w = 0; c.clip_h = 10; return c; }(), true},
      {"zero size", placed(10, 10, 0, 50), false},
      {"NaN", placed(NAN, 10, 100, 50), false},
  };
  for (const row &r : rows) {
    vesk_host_layout l;
    EXPECT_EQ(vesk_host_layout_config(&r.c, 1.0, 1.0, &l), r.shown) << r.what;
  }
}

TEST(HostRules, LayoutScalesAndRoundsTheWindowAndSpan) {
  vesk_surface_config c = placed(10.25, -20, 100.5, 50);
  c.clip_x = 0;
  c.clip_y = 0;
  c.clip_w = 60;
  c.clip_h = 1000;
  c.corner_radius = 4;
  vesk_host_layout l;
  ASSERT_TRUE(vesk_host_layout_config(&c, 2.0, 1.5, &l));
  EXPECT_EQ(l.window.x, 21);      // 20.5 rounds away from zero
  EXPECT_EQ(l.window.y, -30);
  EXPECT_EQ(l.window.width, 201);
  EXPECT_EQ(l.window.height, 75);
  // Visible: x 10.25..60, y 0..30 in frame pixels.
  EXPECT_EQ(l.span.x, 0);
  EXPECT_EQ(l.span.y, 30);
  EXPECT_EQ(l.span.width, 100); // rnd(49.75 * 2) = rnd(99.5)
  EXPECT_EQ(l.span.height, 45);
  EXPECT_EQ(l.diameter, 16);
}

bool covers(const std::vector<vesk_host_rect> &rects, int32_t x, int32_t y) {
  for (const vesk_host_rect &r : rects)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
      return true;
  return false;
}

std::vector<vesk_host_rect> region_of(const vesk_surface_config &c, double scale) {
  vesk_host_layout l;
  EXPECT_TRUE(vesk_host_layout_config(&c, scale, scale, &l));
  std::vector<vesk_host_rect> rects(static_cast<size_t>(vesk_host_region_capacity(&l)));
  int32_t n = vesk_host_region_rects(&l, rects.data(), static_cast<int32_t>(rects.size()));
  EXPECT_GE(n, 0);
  rects.resize(static_cast<size_t>(n < 0 ? 0 : n));
  // Bands: rows in order, no rectangle overlaps another.
  for (size_t i = 1; i < rects.size(); i++)
    EXPECT_TRUE(rects[i].y > rects[i - 1].y ||
                (rects[i].y == rects[i - 1].y && rects[i].x >= rects[i - 1].x + rects[i - 1].width));
  return rects;
}

struct point {
  int32_t x, y;
};

TEST(HostRules, RegionCoversTheSpanWithRoundedCornersMinusHoles) {
  struct row {
    const char *what;
    vesk_surface_config c;
    double scale;
    size_t count; // 0: not checked
    std::vector<point> in, out;
  } rows[] = {
      {"radius 0.5 at scale 1 is a plain rectangle",
       [] { auto c = placed(0, 0, 40, 20); c.corner_radius = 0.5; return c; }(), 1.0, 1,
       {{0, 0}, {39, 0}, {0, 19}, {39, 19}}, {{40, 0}, {0, 20}}},
      {"clip leaves the bottom-right part",
       [] { auto c = placed(100, 100, 40, 20); c.clip_x = 110; c.clip_y = 105;
            c.clip_w = 500; c.clip_h = 500; return c; }(), 1.0, 1,
       {{10, 5}, {39, 19}}, {{9, 5}, {10, 4}, {0, 0}}},
      {"rounded corners",
       [] { auto c = placed(0, 0, 40, 20); c.corner_radius = 5; return c; }(), 1.0, 0,
       {{5, 0}, {0, 5}, {34, 0}, {39, 14}, {20, 10}, {1, 2}},
       {{0, 0}, {1, 0}, {39, 0}, {0, 19}, {39, 19}, {38, 19}}},
      {"rounded corners follow the scale",
       [] { auto c = placed(0, 0, 40, 20); c.corner_radius = 5; return c; }(), 2.0, 0,
       {{10, 0}, {0, 10}, {40, 20}}, {{2, 0}, {0, 2}, {79, 0}, {79, 39}}},
      {"a radius past half the short side makes a stadium",
       [] { auto c = placed(0, 0, 40, 20); c.corner_radius = 1000; return c; }(), 1.0, 0,
       {{20, 0}, {0, 10}, {39, 10}}, {{0, 0}, {0, 3}, {3, 0}, {39, 19}}},
      {"a hole, relative to the visible span",
       [] { auto c = placed(0, 0, 40, 20); c.clip_x = 10; c.clip_y = 0; c.clip_w = 100;
            c.clip_h = 100; c.holes_count = 1; c.holes[0] = {5, 5, 10, 5}; return c; }(), 1.0, 4,
       {{10, 0}, {14, 5}, {25, 5}, {15, 10}, {39, 19}},
       {{9, 0}, {15, 5}, {24, 9}, {20, 7}}},
      {"holes past the edges and of no size",
       [] { auto c = placed(0, 0, 40, 20); c.holes_count = 3;
            c.holes[0] = {-5, -5, 10, 10}; c.holes[1] = {30, 15, 100, 100};
            c.holes[2] = {20, 10, 0, 5}; return c; }(), 1.0, 0,
       {{5, 0}, {0, 5}, {29, 19}, {20, 10}, {39, 14}}, {{0, 0}, {4, 4}, {30, 15}, {39, 19}}},
      {"a hole over everything leaves nothing",
       [] { auto c = placed(0, 0, 40, 20); c.holes_count = 1; c.holes[0] = {0, 0, 40, 20};
            return c; }(), 1.0, 0, {}, {{0, 0}, {20, 10}, {39, 19}}},
  };
  for (const row &r : rows) {
    std::vector<vesk_host_rect> rects = region_of(r.c, r.scale);
    if (r.count != 0) {
      EXPECT_EQ(rects.size(), r.count) << r.what;
    }
    for (const point &p : r.in)
      EXPECT_TRUE(covers(rects, p.x, p.y)) << r.what << ": " << p.x << "," << p.y;
    for (const point &p : r.out)
      EXPECT_FALSE(covers(rects, p.x, p.y)) << r.what << ": " << p.x << "," << p.y;
  }
}

TEST(HostRules, RoundedRegionIsSymmetricAndMergesEqualRows) {
  vesk_surface_config c = placed(0, 0, 300, 200);
  c.corner_radius = 12;
  std::vector<vesk_host_rect> rects = region_of(c, 1.0);
  // One band per corner row above and below, one for the straight middle.
  EXPECT_LE(rects.size(), 2u * 12 + 1);
  for (int32_t y = 0; y < 200; y++)
    for (int32_t x = 0; x < 150; x++)
      ASSERT_EQ(covers(rects, x, y), covers(rects, 299 - x, y)) << x << "," << y;
  for (int32_t y = 0; y < 100; y++)
    for (int32_t x = 0; x < 300; x++)
      ASSERT_EQ(covers(rects, x, y), covers(rects, x, 199 - y)) << x << "," << y;
}

TEST(HostRules, RegionRefusesASmallBuffer) {
  vesk_surface_config c = placed(0, 0, 40, 20);
  c.corner_radius = 5;
  vesk_host_layout l;
  ASSERT_TRUE(vesk_host_layout_config(&c, 1.0, 1.0, &l));
  vesk_host_rect one[1];
  EXPECT_EQ(vesk_host_region_rects(&l, one, 1), -1);
}

} // namespace
