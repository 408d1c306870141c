// SPDX-License-Identifier: GPL-3.0-or-later
// Marker sets and polylines in the retained scene on the headless GPU: the
// rows a rebuild makes for them (checked against the CPU model), marks
// that keep their pixel size under group scale, point-range patches that
// rewrite only the rows of those points, and items whose rows no longer
// fit.  Items are put into the scene tables directly, as a stream would.
#include <cstdlib>
#include <vector>

#include "../gpu/gpu_2d_cases.h"
#include "d2_test_support.h"
#include "gpu/vesk_gl.h"

namespace {

using namespace d2_test;

constexpr int k_w = 48, k_h = 40;

void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_a = 1;
  out->scale = 1;
}

float *copy(const std::vector<float> &v) {
  auto *out = static_cast<float *>(std::malloc(v.size() * sizeof(float)));
  std::copy(v.begin(), v.end(), out);
  return out;
}

struct points_spec {
  int32_t kind;
  std::vector<float> x, y;
  uint32_t flags = 0;
  uint32_t shape = D2_MARKER_CIRCLE;
  float size = 0, width = 0, baseline = 0;
  std::array<float, 4> fill = {}, stroke = {}, clip = {};
  std::vector<float> sizes = {};
  std::vector<uint32_t> colors = {};
};

class D2Marks : public D2Drawn {
protected:
  void SetUp() override { create_drawn(surface_state); }

  void fill_points(d2_item *item, const points_spec &p) {
    d2_item_free_strings(s, item);
    d2_points &q = *d2_item_points(s, item);
    q = {};
    q.count = static_cast<int32_t>(p.x.size());
    q.shape = p.shape;
    q.flags = p.flags;
    q.size = p.size, q.width = p.width, q.baseline = p.baseline;
    std::copy(p.fill.begin(), p.fill.end(), q.fill);
    std::copy(p.stroke.begin(), p.stroke.end(), q.stroke);
    std::copy(p.clip.begin(), p.clip.end(), q.clip);
    q.x = copy(p.x);
    q.y = copy(p.y);
    if (!p.sizes.empty())
      q.sizes = copy(p.sizes);
    if (!p.colors.empty()) {
      q.colors = static_cast<uint32_t *>(std::malloc(p.colors.size() * 4));
      std::copy(p.colors.begin(), p.colors.end(), q.colors);
    }
  }
  // A new item: a structural change.
  void put(uint32_t id, const points_spec &p, uint32_t group = 0) {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_item *item = d2_item_upsert(s, id);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(d2_item_set_kind(s, item, p.kind));
    item->group = group;
    fill_points(item, p);
    s->scene_mode = 1;
    s->structure_revision++;
    s->scene_revision++;
  }
  // An in-place update of points [start, start + count), or of the whole
  // item (count 0) with new points, as a patch.
  void patch(uint32_t id, int32_t start, int32_t count, const points_spec *whole = nullptr,
             const std::vector<float> &xy = {}) {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_item *item = d2_item_find(s, id);
    ASSERT_TRUE(d2_can_patch_item(s, item, false, item->kind, item->group, item->layer,
                                  item->order));
    if (whole != nullptr)
      fill_points(item, *whole);
    for (int32_t i = 0; i < count; i++) {
      d2_item_points(s, item)->x[start + i] = xy[2 * i];
      d2_item_points(s, item)->y[start + i] = xy[2 * i + 1];
    }
    d2_record_patch(s, item);
    s->patches[s->patch_count - 1].point_start = start;
    s->patches[s->patch_count - 1].point_count = count;
    s->patch_revision++;
    s->scene_revision++;
  }
  void group(uint32_t id, float x, float y, float scale) {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_group *g = d2_group_insert(s, id);
    g->x = x, g->y = y, g->scale = g->scale_y = scale;
    s->scene_mode = 1;
    s->structure_revision++;
    s->scene_revision++;
  }
  cases2d::pixels grab() {
    cases2d::pixels out(size_t{k_w} * k_h * 4);
    if (!d2_grab_rgba(s, k_w, k_h, out.data()))
      out.clear();
    return out;
  }
  // The frame against the model drawing `rows` with `groups`.
  void expect_model(const std::vector<cases2d::row_spec> &rows,
                    const std::vector<float> &groups = cases2d::k_identity) {
    cases2d::pixels want =
        ref2d::render(cases2d::rows(rows), groups, k_w, k_h, 1, {0, 0, 0, 1});
    EXPECT_EQ(cases2d::mismatch(grab(), want, k_w, cases2d::k_tolerance), "");
  }
};

const std::array<float, 4> k_red = {1, 0, 0, 1}, k_ink = {0, 0, 0.2f, 0.6f};

TEST_F(D2Marks, MarkerSetsDrawOneRowPerPointWithTheirSizesAndColours) {
  points_spec p = {D2_KIND_MARKERS, {6.3f, 20.2f, 34.4f}, {8.2f, 12.1f, 30.3f}};
  p.flags = D2_MARKERS_FILL | D2_MARKERS_STROKE | D2_MARKERS_SIZES | D2_MARKERS_COLORS |
            D2_MARKERS_CLIP;
  p.shape = D2_MARKER_DIAMOND;
  p.size = 5, p.width = 1.5f, p.stroke = k_ink, p.fill = k_red;
  p.sizes = {6, 11, 14};
  p.colors = {0xff0000ffu, 0x8000ff00u, 0xffff0000u};
  p.clip = {0, 0, 40, 40};
  put(1, p);
  points_spec cross = {D2_KIND_MARKERS, {10.2f, 40.3f}, {30.4f, 10.2f}};
  cross.flags = D2_MARKERS_STROKE;
  cross.shape = D2_MARKER_CROSS;
  cross.size = 9, cross.width = 2, cross.stroke = k_ink;
  put(2, cross);
  std::vector<cases2d::row_spec> rows;
  const std::array<float, 4> colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 128 / 255.0f}, {0, 0, 1, 1}};
  for (int i = 0; i < 3; i++) {
    rows.push_back(cases2d::mark(p.x[i], p.y[i], p.sizes[i], D2_MARKER_DIAMOND, colours[i], k_ink, 1.5f));
    std::copy(p.clip.begin(), p.clip.end(), rows.back().clip);
  }
  for (int i = 0; i < 2; i++)
    rows.push_back(cases2d::mark(cross.x[i], cross.y[i], 9, D2_MARKER_CROSS, k_ink, {}, 2));
  expect_model(rows);
  EXPECT_EQ(s->gpu->row_count - s->spare_rows, 5);
  EXPECT_EQ(d2_item_find(s, 1)->row, 0);
  EXPECT_EQ(d2_item_find(s, 2)->row, 3);
}

TEST_F(D2Marks, MarksKeepTheirPixelSizeWhenTheGroupZooms) {
  // Size 8 marks in a group scaled by 3: pixel-sized ones stay 8 across,
  // scaling ones become 24 across.
  group(5, 1, 2, 3);
  points_spec pixel = {D2_KIND_MARKERS, {4.1f}, {4.2f}};
  pixel.flags = D2_MARKERS_FILL;
  pixel.shape = D2_MARKER_SQUARE;
  pixel.size = 8, pixel.fill = k_red;
  put(1, pixel, 5);
  points_spec scaling = pixel;
  scaling.x = {11.2f}, scaling.y = {8.1f};
  scaling.flags |= D2_MARKERS_SCALING;
  put(2, scaling, 5);
  std::vector<float> groups = cases2d::group_table({cases2d::group_row(1, 2, 3, 3, 1)});
  cases2d::row_spec a = cases2d::mark(4.1f, 4.2f, 8, D2_MARKER_SQUARE, k_red);
  cases2d::row_spec b = cases2d::mark(11.2f, 8.1f, 8, D2_MARKER_SQUARE, k_red, {}, 0, D2_BUILT_SCALING);
  a.slot = b.slot = 1;
  expect_model({a, b}, groups);
  cases2d::pixels p = grab();
  auto red = [&](int x, int y) { return p[(static_cast<size_t>(y) * k_w + x) * 4] == 255; };
  EXPECT_TRUE(red(13, 14));  // the pixel mark's centre
  EXPECT_FALSE(red(18, 14)); // 5 pixels right: outside 8 across
  EXPECT_TRUE(red(34, 26));  // the scaling mark's centre
  EXPECT_TRUE(red(44, 26));  // 10 pixels right: inside 24 across
}

TEST_F(D2Marks, FilledPolylinesDrawTheirAreasThenTheirSegments) {
  group(3, 2, 1, 1);
  points_spec line = {D2_KIND_POLYLINE, {3.3f, 14.3f, 25.3f, 40.3f}, {30.2f, 6.4f, 24.1f, 34.2f}};
  line.flags = D2_POLYLINE_FILL;
  line.width = 3, line.baseline = 27, line.stroke = k_ink, line.fill = {0.2f, 0.7f, 0.3f, 0.6f};
  put(1, line, 3);
  points_spec dot = {D2_KIND_POLYLINE, {24.3f}, {8.6f}};
  dot.width = 7, dot.stroke = k_red;
  put(2, dot);
  points_spec none = {D2_KIND_POLYLINE, {}, {}};
  put(3, none);
  std::vector<float> groups = cases2d::group_table({cases2d::group_row(2, 1, 1, 1, 1)});
  std::vector<float> pts;
  for (size_t i = 0; i < line.x.size(); i++)
    pts.insert(pts.end(), {line.x[i], line.y[i]});
  std::vector<cases2d::row_spec> rows = cases2d::polyline(pts, 3, k_ink, line.fill, 27, 0, 1);
  std::vector<cases2d::row_spec> dot_rows = cases2d::polyline({24.3f, 8.6f}, 7, k_red);
  // Items of one sort key draw in id order.
  rows.insert(rows.end(), dot_rows.begin(), dot_rows.end());
  expect_model(rows, groups);
  EXPECT_EQ(s->gpu->row_count - s->spare_rows, 7);
  EXPECT_EQ(d2_item_find(s, 3)->row, -1);
}

TEST_F(D2Marks, PointRangesTouchTheRowsThatReadThosePoints) {
  struct row_case {
    const char *name;
    int32_t kind;
    int32_t points;
    uint32_t flags;
    int64_t start, count;
    std::vector<d2_row_run> runs;
  };
  const std::vector<row_case> cases = {
      {"marks: the points' own rows", D2_KIND_MARKERS, 10, 0, 3, 4, {{3, 4}}},
      {"marks: count 0 is every point", D2_KIND_MARKERS, 10, 0, 0, 0, {{0, 10}}},
      {"line: two segments either side", D2_KIND_POLYLINE, 10, 0, 4, 1, {{2, 4}}},
      {"line: clipped at the first segment", D2_KIND_POLYLINE, 10, 0, 0, 2, {{0, 3}}},
      {"line: clipped at the last segment", D2_KIND_POLYLINE, 10, 0, 9, 1, {{7, 2}}},
      {"filled line: areas and segments", D2_KIND_POLYLINE, 10, D2_POLYLINE_FILL, 4, 1, {{2, 4}, {11, 4}}},
      {"one point: its dot", D2_KIND_POLYLINE, 1, D2_POLYLINE_FILL, 0, 1, {{0, 1}}},
      {"no points: nothing", D2_KIND_POLYLINE, 0, 0, 0, 0, {}},
  };
  for (const row_case &c : cases) {
    std::vector<float> xy(static_cast<size_t>(c.points), 1.0f);
    d2_points points = {};
    points.count = c.points;
    points.flags = c.flags;
    points.x = points.y = xy.data();
    d2_row_run runs[2] = {};
    int32_t n = d2_marks_point_runs(c.kind, &points, c.start, c.count, runs);
    ASSERT_EQ(n, static_cast<int32_t>(c.runs.size())) << c.name;
    for (int32_t i = 0; i < n; i++) {
      EXPECT_EQ(runs[i].first, c.runs[i].first) << c.name;
      EXPECT_EQ(runs[i].count, c.runs[i].count) << c.name;
    }
  }
}

TEST_F(D2Marks, APointPatchRewritesOnlyItsRows) {
  points_spec p = {D2_KIND_MARKERS, {5.2f, 15.1f, 25.3f, 35.2f}, {5.3f, 5.2f, 5.4f, 5.1f}};
  p.flags = D2_MARKERS_FILL;
  p.size = 6, p.fill = k_red;
  put(1, p);
  points_spec line = {D2_KIND_POLYLINE, {4.2f, 14.3f, 24.1f, 34.4f, 44.2f}, {30.1f, 20.3f, 30.2f, 20.4f, 30.3f}};
  line.flags = D2_POLYLINE_FILL;
  line.width = 2, line.baseline = 36, line.stroke = k_ink, line.fill = k_red;
  put(2, line);
  ASSERT_FALSE(grab().empty());
  vesk_gpu_2d *g = s->gpu;
  uint64_t rows = g->rows_version, built = s->built_structure_revision;

  patch(1, 2, 1, nullptr, {30.2f, 14.3f});
  patch(2, 0, 1, nullptr, {4.2f, 24.1f});
  std::vector<cases2d::row_spec> want;
  for (int i = 0; i < 4; i++)
    want.push_back(cases2d::mark(p.x[i], p.y[i], 6, D2_MARKER_CIRCLE, k_red));
  want[2].geo[0] = 30.2f, want[2].geo[1] = 14.3f;
  std::vector<cases2d::row_spec> lines = cases2d::polyline(
      {4.2f, 24.1f, 14.3f, 20.3f, 24.1f, 30.2f, 34.4f, 20.4f, 44.2f, 30.3f}, 2, k_ink, k_red, 36);
  want.insert(want.end(), lines.begin(), lines.end());
  expect_model(want);
  // One mark row; point 0 of the line: areas 0 to 1 and segments 0 to 1.
  EXPECT_EQ(g->rows_version, rows + 5);
  EXPECT_EQ(s->built_structure_revision, built);
  EXPECT_EQ(s->patch_count, 0);
}

TEST_F(D2Marks, AnUpdateWhoseRowsNoLongerFitRebuilds) {
  points_spec p = {D2_KIND_MARKERS, {5.2f, 15.1f}, {5.3f, 5.2f}};
  p.flags = D2_MARKERS_FILL;
  p.size = 6, p.fill = k_red;
  put(1, p);
  points_spec after = {D2_KIND_MARKERS, {10.2f}, {9.1f}};
  after.flags = D2_MARKERS_FILL;
  after.size = 6, after.fill = k_red;
  put(2, after);
  ASSERT_FALSE(grab().empty());
  points_spec more = p;
  more.x.push_back(25.3f), more.y.push_back(30.4f);
  patch(1, 0, 0, &more);
  expect_model({cases2d::mark(5.2f, 5.3f, 6, 0, k_red), cases2d::mark(15.1f, 5.2f, 6, 0, k_red),
                cases2d::mark(25.3f, 30.4f, 6, 0, k_red), cases2d::mark(10.2f, 9.1f, 6, 0, k_red)});
  EXPECT_EQ(s->gpu->row_count - s->spare_rows, 4);
  EXPECT_EQ(d2_item_find(s, 2)->row, 3);
}

TEST_F(D2Marks, ShapeCommandsOfTheBuiltKindsDrawNothing) {
  // A command of each built kind with geometry that would draw as one.
  std::vector<float> f;
  for (float kind : {10.0f, 11.2f, 12.0f}) {
    std::vector<float> c(32, 0.0f);
    c[D2_SLOT_KIND] = kind;
    for (int i = 1; i <= 8; i++)
      c[i] = i % 2 == 1 ? 10.0f + i : 20.0f;
    c[D2_SLOT_WIDTH] = 20, c[D2_SLOT_LINE_WIDTH] = 8;
    c[D2_SLOT_FILL] = c[D2_SLOT_FILL + 3] = 1;
    c[D2_SLOT_STROKE] = c[D2_SLOT_STROKE + 3] = 1;
    f.insert(f.end(), c.begin(), c.end());
  }
  for (uint32_t id = 1; id <= 3; id++) {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_item *item = d2_item_upsert(s, id);
    ASSERT_TRUE(d2_item_set_kind(s, item, D2_KIND_SHAPE));
    std::copy(f.begin() + (id - 1) * 32, f.begin() + id * 32, d2_item_shape(s, item)->f);
    s->scene_mode = 1;
    s->structure_revision++;
    s->scene_revision++;
  }
  expect_model({});
  expect_ok(call("submit", {fvec(f)}));
  expect_model({});
}

} // namespace
