// SPDX-License-Identifier: GPL-3.0-or-later
// The GPU part of a full-frame present, headless: a 1920x1080 RGBA frame
// uploaded and drawn into a same-size target, then read back.  Opaque
// frames and frames with one translucent pixel take different paths.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/vesk_gpu.h"

namespace {

constexpr int32_t k_width = 1920, k_height = 1080;

void BM_px_upload_draw_readback(benchmark::State &state) {
  vesk_gpu_context gpu{};
  vesk_gpu_px *px = nullptr;
  if (vesk_gpu_device_init_headless() && vesk_gpu_thread_attach(0, &gpu))
    px = vesk_gpu_px_create(&gpu);
  if (px == nullptr) {
    state.SkipWithError("no GPU");
    return;
  }
  std::vector<uint8_t> frames[2], out(size_t{k_width} * k_height * 4);
  for (int f = 0; f < 2; f++) {
    frames[f].assign(out.size(), static_cast<uint8_t>(40 + 160 * f));
    for (size_t i = 3; i < out.size(); i += 4)
      frames[f][i] = 255;
    if (state.range(0) == 0)
      frames[f][3] = 254;
  }
  const vesk_clear_color clear = {0, 0, 0, 1};
  int f = 0;
  for (auto _ : state) {
    vesk_gpu_px_upload(px, frames[f].data(), k_width, k_height);
    f ^= 1;
    benchmark::DoNotOptimize(vesk_gpu_px_grab(px, k_width, k_height, &clear, out.data()));
  }
  state.SetLabel(state.range(0) != 0 ? "opaque" : "translucent");
  vesk_gpu_px_destroy(px);
  vesk_gpu_thread_detach(&gpu);
}
BENCHMARK(BM_px_upload_draw_readback)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
