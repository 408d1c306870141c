// SPDX-License-Identifier: GPL-3.0-or-later
// What marker sets and polylines cost: writing the GPU rows of a 50k-point
// marker set and a 10k-point filled polyline (rows per second), and on the
// headless GPU at 1280x800 with read-back a full rebuild, a 100-point
// patch, a zoom step (the group's transform) and an unchanged frame of
// each, so that a change's own cost is the difference from the unchanged
// frame.  The frames' CPU time is the whole process's: the software
// rasteriser's threads do most of the work.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "d2_bench_gpu.h"

namespace {

constexpr int32_t k_width = d2_bench_gpu::k_width, k_height = d2_bench_gpu::k_height;
constexpr int32_t k_marker_points = 50000, k_line_points = 10000, k_patch_points = 100;

float *owned(int32_t count) {
  return static_cast<float *>(std::malloc(static_cast<size_t>(count) * sizeof(float)));
}

// A scatter of circles over the surface, or a wave of a filled line.
void fill_points(d2_points *points, int32_t kind, int32_t count) {
  d2_points &p = *points;
  p = {};
  p.count = count;
  p.x = owned(count);
  p.y = owned(count);
  for (int32_t i = 0; i < count; i++) {
    float t = static_cast<float>(i) / static_cast<float>(count);
    p.x[i] = kind == D2_KIND_MARKERS ? static_cast<float>(i * 37 % k_width) : t * k_width;
    p.y[i] = kind == D2_KIND_MARKERS ? static_cast<float>(i * 53 % k_height)
                                     : 400 + 300 * std::sin(t * 60);
  }
  p.shape = D2_MARKER_CIRCLE;
  p.flags = kind == D2_KIND_MARKERS ? D2_MARKERS_FILL | D2_MARKERS_STROKE : D2_POLYLINE_FILL;
  p.size = 5, p.width = 1.5f, p.baseline = 700;
  p.fill[0] = 0.2f, p.fill[1] = 0.5f, p.fill[2] = 0.8f, p.fill[3] = 0.7f;
  p.stroke[3] = 1;
}

void BM_RowsWritten(benchmark::State &state) {
  auto kind = static_cast<int32_t>(state.range(0));
  d2_points points = {};
  fill_points(&points, kind, kind == D2_KIND_MARKERS ? k_marker_points : k_line_points);
  int64_t rows = d2_marks_row_count(kind, &points);
  std::vector<float> out(static_cast<size_t>(rows) * k_gpu_2d_row_floats);
  for (auto _ : state) {
    d2_marks_write_rows(kind, &points, 0, 0, rows, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
  d2_points_free(&points);
}

struct fixture : d2_bench_gpu {
  bool ok = false;

  explicit fixture(int32_t kind) {
    if (s == nullptr)
      return;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      s->scene_mode = 1;
      d2_group_insert(s, 1);
      d2_item *item = d2_item_upsert(s, 1);
      if (item == nullptr || !d2_item_set_kind(s, item, kind))
        return;
      fill_points(d2_item_points(s, item), kind,
                  kind == D2_KIND_MARKERS ? k_marker_points : k_line_points);
      item->group = 1;
      s->structure_revision++;
      s->scene_revision++;
    }
    ok = frame();
  }
  // Moves the middle 100 points down by `dy` as a point-range patch.
  void patch(float dy) {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_item *item = d2_item_find(s, 1);
    d2_points *p = d2_item_points(s, item);
    int32_t start = p->count / 2;
    for (int32_t i = start; i < start + k_patch_points; i++)
      p->y[i] += dy;
    d2_record_patch(s, item);
    s->patches[s->patch_count - 1].point_start = start;
    s->patches[s->patch_count - 1].point_count = k_patch_points;
    s->patch_revision++;
    s->scene_revision++;
  }
  // A zoom step: group 1 scaled by `k` about (320, 200), as a group
  // operation that changes only the transform.
  void zoom(float k) {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_group *group = d2_group_find(s, 1);
    group->scale = group->scale_y = k;
    group->x = -320 * (k - 1), group->y = -200 * (k - 1);
    s->group_revision++;
    s->scene_revision++;
  }
};

void BM_Frame(benchmark::State &state) {
  auto kind = static_cast<int32_t>(state.range(0));
  auto what = state.range(1); // 0 rebuild, 1 patch of 100 points, 2 unchanged, 3 zoom
  fixture f(kind);
  if (!f.ok) {
    state.SkipWithError("no GPU");
    return;
  }
  float dy = 1;
  for (auto _ : state) {
    if (what == 0) {
      f.s->built_structure_revision--; // as after a structural edit
    } else if (what == 1) {
      dy = -dy;
      f.patch(dy);
    } else if (what == 3) {
      dy = -dy;
      f.zoom(dy > 0 ? 1.1f : 1.2f);
    }
    benchmark::DoNotOptimize(f.frame());
  }
}

BENCHMARK(BM_RowsWritten)->Arg(D2_KIND_MARKERS)->Arg(D2_KIND_POLYLINE);
BENCHMARK(BM_Frame)
    ->ArgsProduct({{D2_KIND_MARKERS, D2_KIND_POLYLINE}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
