// SPDX-License-Identifier: GPL-3.0-or-later
// What "scene-hit" costs on a pointer move: a 100k-item scene of small
// circles on a 1000 x 1000 surface, and one 50k-point marker set, each hit
// at points that walk the surface; the first hit after a structural change,
// which rebuilds the index; and the first hit after one item was patched in
// place, which the index follows.  Time per iteration is one hit.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "providers/vesk_d2.h"

namespace {

struct scene {
  std::vector<uint8_t> b;
  std::vector<float> f;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void header(uint8_t op, uint32_t id) {
    b.push_back(op);
    u32(id);
    u32(0);
    u32(0);
    u32(id);
  }
};

vesk_val value(int32_t type, const void *p, size_t n) {
  vesk_val v = {type, 0, {}, static_cast<int64_t>(n)};
  v.u.ptr = const_cast<void *>(p);
  return v;
}

d2_state *made(const scene &sc) {
  d2_state *s = d2_state_new(nullptr, nullptr);
  static const uint8_t none = 0;
  vesk_val args[3] = {value(VESK_VAL_BYTES, sc.b.data(), sc.b.size()),
                      value(VESK_VAL_FLOAT_VECTOR, sc.f.data(), sc.f.size()),
                      value(VESK_VAL_BYTES, &none, 0)};
  vesk_val result = {};
  char error[VESK_CALL_ERROR_SIZE];
  if (s != nullptr && !d2_call(s, "scene-apply", args, 3, &result, error, sizeof error)) {
    d2_destroy(s);
    return nullptr;
  }
  return s;
}

// 100k circles of radius 2 on a 1000 x 1000 grid of 316 x 316.
scene circles() {
  scene sc;
  for (uint32_t i = 0; i < 100000; i++) {
    sc.header(17, i + 1);
    sc.u32(1);
    sc.u32(0xff0000ff);
    sc.u32(0);
    sc.u32(static_cast<uint32_t>(sc.f.size()));
    sc.f.insert(sc.f.end(),
                {static_cast<float>(i % 316) * 3.16f, static_cast<float>(i / 316) * 3.16f, 2});
  }
  return sc;
}

// One marker set of 50k points along a curve over 1000 x 1000.
scene marks() {
  scene sc;
  const uint32_t n = 50000;
  sc.header(12, 1);
  sc.u32(D2_MARKER_CIRCLE);
  sc.u32(D2_MARKERS_FILL);
  sc.u32(n);
  sc.u32(0xff0000ff);
  sc.u32(0);
  sc.u32(0);
  sc.u32(0);
  sc.u32(0);
  sc.f = {6, 0};
  for (uint32_t i = 0; i < n; i++)
    sc.f.push_back(static_cast<float>(i) * 0.02f);
  for (uint32_t i = 0; i < n; i++)
    sc.f.push_back(static_cast<float>((i * 7919u) % 1000u));
  return sc;
}

void hits(benchmark::State &state, const scene &sc) {
  d2_state *s = made(sc);
  if (s == nullptr) {
    state.SkipWithError("scene-apply failed");
    return;
  }
  uint32_t id = 0;
  int64_t index = 0, found = 0;
  float x = 0, y = 0;
  for (auto _ : state) {
    x = x + 7.3f > 1000 ? x + 7.3f - 1000 : x + 7.3f;
    y = y + 3.1f > 1000 ? y + 3.1f - 1000 : y + 3.1f;
    std::lock_guard<std::mutex> hold(s->lock);
    found += d2_hit(s, x, y, &id, &index) ? 1 : 0;
    benchmark::DoNotOptimize(id);
  }
  state.counters["hit_share"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
  d2_destroy(s);
}

void BM_HitIn100kItems(benchmark::State &state) { hits(state, circles()); }
BENCHMARK(BM_HitIn100kItems)->Unit(benchmark::kMicrosecond);

void BM_HitIn50kMarks(benchmark::State &state) { hits(state, marks()); }
BENCHMARK(BM_HitIn50kMarks)->Unit(benchmark::kMicrosecond);

// The first hit after each change of a 100k-item scene: the index rebuild.
void BM_HitIndexRebuild100k(benchmark::State &state) {
  d2_state *s = made(circles());
  if (s == nullptr) {
    state.SkipWithError("scene-apply failed");
    return;
  }
  uint32_t id = 0;
  int64_t index = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(s->lock);
    s->scene_revision++;
    s->structure_revision++;
    d2_hit(s, 500, 500, &id, &index);
  }
  d2_destroy(s);
}
BENCHMARK(BM_HitIndexRebuild100k)->Unit(benchmark::kMillisecond);

// The first hit after an item of a drawn 100k-item scene was patched in
// place (a hover highlight): the index follows the patch.
void BM_HitAfterPatch100k(benchmark::State &state) {
  d2_state *s = made(circles());
  if (s == nullptr) {
    state.SkipWithError("scene-apply failed");
    return;
  }
  // What a renderer leaves: every item with a row, the scene built.
  for (uint32_t i = 0; i < s->item_capacity; i++)
    s->items[i].row = static_cast<int32_t>(i);
  s->scene_built = 1;
  s->built_structure_revision = s->structure_revision;
  scene patch;
  patch.header(17, 500);
  patch.u32(1);
  patch.u32(0xff00ff00);
  patch.u32(0);
  patch.u32(0);
  patch.f = {500, 500, 3};
  const uint8_t none = 0;
  vesk_val args[3] = {value(VESK_VAL_BYTES, patch.b.data(), patch.b.size()),
                      value(VESK_VAL_FLOAT_VECTOR, patch.f.data(), patch.f.size()),
                      value(VESK_VAL_BYTES, &none, 0)};
  vesk_val result = {};
  char error[VESK_CALL_ERROR_SIZE];
  uint32_t id = 0;
  int64_t index = 0;
  for (auto _ : state) {
    d2_call(s, "scene-apply", args, 3, &result, error, sizeof error);
    s->patch_count = 0;
    std::lock_guard<std::mutex> hold(s->lock);
    d2_hit(s, 500, 500, &id, &index);
  }
  d2_destroy(s);
}
BENCHMARK(BM_HitAfterPatch100k)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
