// SPDX-License-Identifier: GPL-3.0-or-later
// What a "vesk-2d" frame costs on the GPU backend, headless at 1280x800 with
// read-back: a full rebuild, a group-only change, a one-row patch and an
// unchanged frame, for 100 to 100k rounded rectangles in ten groups; an
// unchanged frame with the groups scaled apart on x and y; single-item
// changes of a 10k scene (a shape, label or image added or deleted, a shape
// moved or restyled, a small leaf group moved or faded); and the same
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
  // An item operation's common header.
  void item(uint8_t opcode, uint32_t id, uint32_t group, uint32_t order) {
    b.push_back(opcode);
    u32(id), u32(group), u32(0), u32(order);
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
  bool apply(const stream &ops, const std::vector<float> &floats,
             const std::vector<uint8_t> &strings = {}) {
    vesk_val args[3] = {};
    args[0].type = VESK_VAL_BYTES;
    args[0].u.ptr = const_cast<uint8_t *>(ops.b.data());
    args[0].length = static_cast<int64_t>(ops.b.size());
    args[1].type = VESK_VAL_FLOAT_VECTOR;
    args[1].u.ptr = const_cast<float *>(floats.data());
    args[1].length = static_cast<int64_t>(floats.size());
    args[2].type = VESK_VAL_BYTES;
    args[2].u.ptr = const_cast<uint8_t *>(strings.data());
    args[2].length = static_cast<int64_t>(strings.size());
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

// A single-item change of the 10k scene: `change` edits it and the frame is
// drawn and read back; `undo`, untimed, puts the scene back.
template <typename Change, typename Undo>
void single_change(benchmark::State &state, Change change, Undo undo) {
  constexpr uint32_t count = 10000;
  fixture f(count);
  if (!f.ok) {
    state.SkipWithError("no GPU");
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) {
    change(f, n);
    benchmark::DoNotOptimize(f.frame());
    state.PauseTiming();
    undo(f, n);
    f.frame();
    n++;
    state.ResumeTiming();
  }
  report(state, count);
}

constexpr uint32_t k_new_id = 20001;

void add_shape(fixture &f, uint32_t) {
  stream ops;
  ops.item(5, k_new_id, 1, 20001);
  ops.u32(0);
  std::vector<float> cmd(32);
  shape(4321, cmd.data(), 0.2f);
  f.apply(ops, cmd);
}

void delete_item(fixture &f, uint32_t id) {
  stream ops;
  ops.b.push_back(8);
  ops.u32(id);
  f.apply(ops, {});
}

// Shape 5000 with its colour and place from `red` and `dx`.
void put_shape(fixture &f, float red, float dx) {
  stream ops;
  ops.item(5, 5001, 5000 % k_groups + 1, 5000);
  ops.u32(0);
  std::vector<float> cmd(32);
  shape(5000, cmd.data(), red);
  cmd[D2_SLOT_X] += dx;
  f.apply(ops, cmd);
}

void add_label(fixture &f, uint32_t) {
  static const char text[] = "a new label";
  stream ops;
  ops.item(11, k_new_id, 1, 20001);
  ops.u32(0), ops.u32(0), ops.u32(0xff2080ffu), ops.u32(0);
  ops.u32(0), ops.u32(sizeof text - 1), ops.u32(0), ops.u32(0);
  f.apply(ops, {600, 400, 14}, std::vector<uint8_t>(text, text + sizeof text - 1));
}

void add_image(fixture &f, uint32_t) {
  stream ops;
  ops.item(18, k_new_id, 1, 20001);
  ops.u32(0), ops.u32(16), ops.u32(16), ops.u32(0), ops.u32(16 * 16 * 4);
  std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
  f.apply(ops, {600, 400, 32, 32, 0, 1, 0, 0, 0, 0}, pixels);
}

// Group 11, a leaf holding four shapes of its own, at `x` with `opacity`.
void leaf_group(fixture &f, float x, float opacity) {
  stream ops;
  ops.b.push_back(15);
  ops.u32(11), ops.u32((1u << 3) | (1u << 5)), ops.u32(0), ops.u32(0), ops.u32(0);
  ops.u32(0);
  f.apply(ops, {x, 0, opacity});
}

void with_leaf_group(fixture &f) {
  stream ops;
  ops.b.push_back(3);
  ops.u32(11), ops.u32(0), ops.u32(0), ops.u32(1), ops.u32(0);
  std::vector<float> floats = {0, 0, 1, 1, 0, 0, 0, 0};
  for (uint32_t n = 0; n < 4; n++) {
    ops.item(5, 30001 + n, 11, 30000 + n);
    ops.u32(static_cast<uint32_t>(floats.size()));
    float cmd[32];
    shape(300 + n * 97, cmd, 0.4f);
    floats.insert(floats.end(), cmd, cmd + 32);
  }
  f.apply(ops, floats);
  f.frame();
}

void BM_AddShape(benchmark::State &state) {
  single_change(state, add_shape, [](fixture &f, uint32_t) { delete_item(f, k_new_id); });
}

// Deleting needs the item there first: made before the timed loop.
template <typename Add>
void BM_DeleteAdded(benchmark::State &state, Add add) {
  single_change(
      state,
      [&](fixture &f, uint32_t n) {
        if (n == 0) {
          state.PauseTiming();
          add(f, n);
          f.frame();
          state.ResumeTiming();
        }
        delete_item(f, k_new_id);
      },
      add);
}

void BM_MoveShape(benchmark::State &state) {
  single_change(
      state, [](fixture &f, uint32_t n) { put_shape(f, 0.9f, static_cast<float>(n % 40 + 1)); },
      [](fixture &f, uint32_t) { put_shape(f, 0.9f, 0); });
}

void BM_RestyleShape(benchmark::State &state) {
  single_change(
      state, [](fixture &f, uint32_t n) { put_shape(f, static_cast<float>(n % 9) / 10, 0); },
      [](fixture &f, uint32_t) { put_shape(f, 0.9f, 0); });
}

void BM_AddLabel(benchmark::State &state) {
  single_change(state, add_label, [](fixture &f, uint32_t) { delete_item(f, k_new_id); });
}

void BM_AddImage(benchmark::State &state) {
  single_change(state, add_image, [](fixture &f, uint32_t) { delete_item(f, k_new_id); });
}

// The leaf group moved (or faded), put back untimed.
void leaf_group_change(benchmark::State &state, bool fade) {
  single_change(
      state,
      [fade](fixture &f, uint32_t n) {
        if (n == 0)
          with_leaf_group(f);
        if (fade)
          leaf_group(f, 0, static_cast<float>(n % 9) / 10);
        else
          leaf_group(f, static_cast<float>(n % 40 + 1), 1);
      },
      [](fixture &f, uint32_t) { leaf_group(f, 0, 1); });
}

void BM_LeafGroupTranslate(benchmark::State &state) { leaf_group_change(state, false); }

void BM_LeafGroupOpacity(benchmark::State &state) { leaf_group_change(state, true); }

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
#define VESK_ONE ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_AddShape) VESK_ONE;
BENCHMARK_CAPTURE(BM_DeleteAdded, shape, add_shape) VESK_ONE;
BENCHMARK(BM_MoveShape) VESK_ONE;
BENCHMARK(BM_RestyleShape) VESK_ONE;
BENCHMARK(BM_AddLabel) VESK_ONE;
BENCHMARK_CAPTURE(BM_DeleteAdded, label, add_label) VESK_ONE;
BENCHMARK(BM_AddImage) VESK_ONE;
BENCHMARK_CAPTURE(BM_DeleteAdded, image, add_image) VESK_ONE;
BENCHMARK(BM_LeafGroupTranslate) VESK_ONE;
BENCHMARK(BM_LeafGroupOpacity) VESK_ONE;
BENCHMARK(BM_NothingChangedScaledApart) VESK_SIZES;
BENCHMARK(BM_Cairo) VESK_SIZES;

} // namespace

BENCHMARK_MAIN();
