// SPDX-License-Identifier: GPL-3.0-or-later
// What a "vesk-2d" frame costs on the GPU backend, headless at 1280x800 with
// read-back: a full rebuild, a group-only change, a one-row patch and an
// unchanged frame, for 100 to 100k rounded rectangles in ten groups; an
// unchanged frame with the groups scaled apart on x and y; and the same
// rectangles drawn by Cairo into an image surface.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "d2_bench_gpu.h"
#include "gpu/vesk_shape_command.h"

namespace {

constexpr int32_t k_width = d2_bench_gpu::k_width, k_height = d2_bench_gpu::k_height;
constexpr uint32_t k_groups = 10;

struct stream {
  std::vector<uint8_t> b;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

// Shape n: a 12x8 rounded rectangle on a grid, colour from n.
void shape(uint32_t n, float out[32], float red) {
  for (int i = 0; i < 32; i++)
    out[i] = 0;
  out[D2_SLOT_KIND] = D2_SHAPE_ROUNDED_RECT;
  out[D2_SLOT_X] = static_cast<float>(n * 13 % 1260);
  out[D2_SLOT_Y] = static_cast<float>(n / 97 * 7 % 790);
  out[D2_SLOT_WIDTH] = 12, out[D2_SLOT_HEIGHT] = 8, out[D2_SLOT_DETAIL] = 3;
  float *fill = out + D2_SLOT_FILL;
  fill[0] = red, fill[1] = 0.5f, fill[2] = static_cast<float>(n % 7) / 7, fill[3] = 0.8f;
}

struct fixture : d2_bench_gpu {
  bool ok = false;

  explicit fixture(uint32_t count) {
    if (s == nullptr)
      return;
    stream ops;
    std::vector<float> floats;
    for (uint32_t g = 1; g <= k_groups; g++) {
      ops.b.push_back(3);
      ops.u32(g), ops.u32(0), ops.u32(0), ops.u32(1);
      ops.u32(static_cast<uint32_t>(floats.size()));
      floats.insert(floats.end(), {0, 0, 1, 1, 0, 0, 0, 0});
    }
    for (uint32_t n = 0; n < count; n++) {
      ops.b.push_back(5);
      ops.u32(n + 1), ops.u32(n % k_groups + 1), ops.u32(0), ops.u32(n);
      ops.u32(static_cast<uint32_t>(floats.size()));
      float cmd[32];
      shape(n, cmd, 0.9f);
      floats.insert(floats.end(), cmd, cmd + 32);
    }
    ok = apply(ops, floats) && frame();
  }
  bool apply(const stream &ops, const std::vector<float> &floats) {
    vesk_val args[3] = {};
    args[0].type = VESK_VAL_BYTES;
    args[0].u.ptr = const_cast<uint8_t *>(ops.b.data());
    args[0].length = static_cast<int64_t>(ops.b.size());
    args[1].type = VESK_VAL_FLOAT_VECTOR;
    args[1].u.ptr = const_cast<float *>(floats.data());
    args[1].length = static_cast<int64_t>(floats.size());
    args[2].type = VESK_VAL_BYTES;
    vesk_val result = {};
    char error[256];
    return d2_call(s, "scene-apply", args, 3, &result, error, sizeof error);
  }
};

void report(benchmark::State &state, uint32_t count) {
  state.counters["shapes"] = count;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_FullRebuild(benchmark::State &state) {
  uint32_t count = static_cast<uint32_t>(state.range(0));
  fixture f(count);
  if (!f.ok) {
    state.SkipWithError("no GPU");
    return;
  }
  for (auto _ : state) {
    f.s->built_structure_revision--; // as after a structural edit
    benchmark::DoNotOptimize(f.frame());
  }
  report(state, count);
}

void BM_GroupOnly(benchmark::State &state) {
  uint32_t count = static_cast<uint32_t>(state.range(0));
  fixture f(count);
  if (!f.ok) {
    state.SkipWithError("no GPU");
    return;
  }
  float x = 0;
  stream ops;
  ops.b.push_back(3);
  ops.u32(3), ops.u32(0), ops.u32(0), ops.u32(1), ops.u32(0);
  for (auto _ : state) {
    x = x > 50 ? 0 : x + 1;
    f.apply(ops, {x, 0, 1, 1, 0, 0, 0, 0});
    benchmark::DoNotOptimize(f.frame());
  }
  report(state, count);
}

void BM_OneRowPatch(benchmark::State &state) {
  uint32_t count = static_cast<uint32_t>(state.range(0));
  fixture f(count);
  if (!f.ok) {
    state.SkipWithError("no GPU");
    return;
  }
  stream ops;
  ops.b.push_back(5);
  ops.u32(count / 2 + 1), ops.u32(count / 2 % k_groups + 1), ops.u32(0), ops.u32(count / 2),
      ops.u32(0);
  std::vector<float> cmd(32);
  float red = 0;
  for (auto _ : state) {
    red = red > 0.9f ? 0 : red + 0.1f;
    shape(count / 2, cmd.data(), red);
    f.apply(ops, cmd);
    benchmark::DoNotOptimize(f.frame());
  }
  report(state, count);
}

void BM_NothingChanged(benchmark::State &state) {
  uint32_t count = static_cast<uint32_t>(state.range(0));
  fixture f(count);
  if (!f.ok) {
    state.SkipWithError("no GPU");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(f.frame());
  report(state, count);
}

// An unchanged frame whose groups scale x by 1.25 and y by 0.8, so that
// every shape measures its distance through the scaled-apart path.
void BM_NothingChangedScaledApart(benchmark::State &state) {
  uint32_t count = static_cast<uint32_t>(state.range(0));
  fixture f(count);
  if (!f.ok) {
    state.SkipWithError("no GPU");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(f.s->lock);
    for (uint32_t g = 1; g <= k_groups; g++) {
      d2_group *group = d2_group_find(f.s, g);
      group->scale = 1.25f;
      group->scale_y = 0.8f;
    }
    f.s->group_revision++;
    f.s->scene_revision++;
  }
  if (!f.frame()) {
    state.SkipWithError("no frame");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(f.frame());
  report(state, count);
}

// The same rounded rectangles filled by Cairo into a 1280x800 ARGB image.
void BM_Cairo(benchmark::State &state) {
  uint32_t count = static_cast<uint32_t>(state.range(0));
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_width, k_height);
  cairo_t *cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    float c[32];
    for (uint32_t n = 0; n < count; n++) {
      shape(n, c, 0.9f);
      double r = c[9], x = c[1], y = c[2], w = c[3], h = c[4];
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + w - r, y + r, r, -1.5707963, 0);
      cairo_arc(cr, x + w - r, y + h - r, r, 0, 1.5707963);
      cairo_arc(cr, x + r, y + h - r, r, 1.5707963, 3.1415927);
      cairo_arc(cr, x + r, y + r, r, 3.1415927, 4.712389);
      cairo_close_path(cr);
      cairo_set_source_rgba(cr, c[12], c[13], c[14], c[15]);
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  report(state, count);
}

#define VESK_SIZES ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FullRebuild) VESK_SIZES;
BENCHMARK(BM_GroupOnly) VESK_SIZES;
BENCHMARK(BM_OneRowPatch) VESK_SIZES;
BENCHMARK(BM_NothingChanged) VESK_SIZES;
BENCHMARK(BM_NothingChangedScaledApart) VESK_SIZES;
BENCHMARK(BM_Cairo) VESK_SIZES;

} // namespace

BENCHMARK_MAIN();
