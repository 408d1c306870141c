// SPDX-License-Identifier: GPL-3.0-or-later
// What the "vesk-2d" benchmarks on the GPU share: a state made by
// d2_create on the calling thread's context of the headless device, at
// surface scale 1 and without redraw requests, and a frame read back at
// 1280x800.  One thread.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2.h"

struct d2_bench_gpu {
  static constexpr int32_t k_width = 1280, k_height = 800;

  vesk_gpu_context gpu{};
  vesk_host_api host{};
  d2_state *s = nullptr; // null without a GPU
  std::vector<uint8_t> out = std::vector<uint8_t>(size_t{k_width} * k_height * 4);

  static void surface_state(vesk_surface *, vesk_surface_state *state) {
    *state = {};
    state->bg_a = 1;
    state->scale = 1;
  }
  d2_bench_gpu() {
    host.version = VESK_ABI_VERSION;
    host.size = sizeof host;
    host.get_surface_state = surface_state;
    if (vesk_gpu_device_init_headless() && vesk_gpu_thread_attach(0, &gpu))
      s = static_cast<d2_state *>(d2_create(nullptr, &host, &gpu, ""));
  }
  ~d2_bench_gpu() {
    d2_destroy(s);
    vesk_gpu_thread_detach(&gpu);
  }
  d2_bench_gpu(const d2_bench_gpu &) = delete;
  d2_bench_gpu &operator=(const d2_bench_gpu &) = delete;
  bool frame() { return d2_grab_rgba(s, k_width, k_height, out.data()); }
};
