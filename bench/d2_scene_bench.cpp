// SPDX-License-Identifier: GPL-3.0-or-later
// What the "vesk-2d" scene side costs without drawing: scene-apply for
// item creates, single-row colour patches and a 100k-item scene, and
// submit-frame of 10k shapes.  Operations per second are items/s.
// bytes_per_item is the scene's own storage over the live items: the item
// table's slots at its load and the body pools' chunks, allocated bytes
// whether used or not.  A renderer keeps more per drawn item: one 144-byte
// row per shape in the GPU object and its copy in GPU memory, which
// bench/memory.el measures as resident growth of a drawn scene.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "providers/vesk_d2.h"

namespace {

struct ops {
  std::vector<uint8_t> b;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // A filled rectangle item: opcode 9 reading x, y, w, h at float 0.
  void rect(uint32_t id, uint32_t colour) {
    b.push_back(9);
    u32(id);
    u32(0);
    u32(0);
    u32(id);
    u32(0x01);
    u32(colour);
    u32(0);
    u32(0);
  }
};

vesk_val bytes(const std::vector<uint8_t> &b) {
  vesk_val v = {VESK_VAL_BYTES, 0, {}, static_cast<int64_t>(b.size())};
  v.u.ptr = const_cast<uint8_t *>(b.data());
  return v;
}

vesk_val floats(const std::vector<float> &f) {
  vesk_val v = {VESK_VAL_FLOAT_VECTOR, 0, {}, static_cast<int64_t>(f.size())};
  v.u.ptr = const_cast<float *>(f.data());
  return v;
}

const std::vector<float> k_rect = {1, 2, 30, 40};
const std::vector<uint8_t> k_no_strings;

bool apply(d2_state *s, const ops &o) {
  vesk_val args[3] = {bytes(o.b), floats(k_rect), bytes(k_no_strings)};
  vesk_val result = {};
  char error[VESK_CALL_ERROR_SIZE];
  return d2_call(s, "scene-apply", args, 3, &result, error, sizeof error);
}

ops creates(uint32_t n) {
  ops o;
  for (uint32_t id = 0; id < n; id++)
    o.rect(id, 0xff000000u | id);
  return o;
}

void report_memory(benchmark::State &state, const d2_state *s) {
  if (s->item_count > 0)
    state.counters["bytes_per_item"] =
        static_cast<double>(d2_item_storage_bytes(s)) / s->item_count;
}

void scene_creates(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  ops o = creates(n);
  for (auto _ : state) {
    d2_state *s = d2_state_new(nullptr, nullptr);
    if (!apply(s, o))
      state.SkipWithError("scene-apply failed");
    state.PauseTiming();
    report_memory(state, s);
    d2_destroy(s);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(scene_creates)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One call per colour change on a drawn scene of 10k items, each call
// patching one row, the renderer's consumption of the patch list included.
void scene_patches(benchmark::State &state) {
  constexpr uint32_t k_items = 10000;
  d2_state *s = d2_state_new(nullptr, nullptr);
  apply(s, creates(k_items));
  for (uint32_t i = 0; i < s->item_capacity; i++)
    if (s->items[i].used != 0)
      s->items[i].row = static_cast<int32_t>(i);
  s->scene_built = 1;
  s->built_structure_revision = s->structure_revision;
  std::vector<ops> single(k_items);
  for (uint32_t id = 0; id < k_items; id++)
    single[id].rect(id, 0xff00ff00u);
  for (auto _ : state) {
    for (uint32_t id = 0; id < k_items; id++) {
      apply(s, single[id]);
      s->patch_count = 0;
    }
  }
  if (s->structure_revision != s->built_structure_revision)
    state.SkipWithError("an update was not a patch");
  report_memory(state, s);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_items);
  d2_destroy(s);
}
BENCHMARK(scene_patches)->Unit(benchmark::kMillisecond);

void submit_frame_shapes(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<float> shapes(n * k_d2_cmd_floats, 1.0f);
  d2_state *s = d2_state_new(nullptr, nullptr);
  vesk_val args[4] = {floats(shapes), {}, {}, {}};
  vesk_val result = {};
  char error[VESK_CALL_ERROR_SIZE];
  for (auto _ : state)
    if (!d2_call(s, "submit-frame", args, 4, &result, error, sizeof error))
      state.SkipWithError("submit-frame failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(d2_cmd)));
  d2_destroy(s);
}
BENCHMARK(submit_frame_shapes)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
