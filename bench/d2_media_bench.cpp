// SPDX-License-Identifier: GPL-3.0-or-later
// Labels, images and text on the headless GPU: warm-cache and cold labels
// drawn per 1280x800 frame, one frame with 96 cached images on screen, the
// resident memory of a cached image, and the text engine's cold
// rasterisation and measurement per string.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d2_bench_gpu.h"
#include "text/vesk_text.h"

namespace {

constexpr int32_t k_label_width = 1280, k_label_height = 800;

// `count` labels on a 1280x800 frame, 20 columns of 50 rows repeating;
// label i reads "label N" with N = i % distinct + first.
struct label_frame {
  std::vector<std::string> texts;
  std::vector<d2_label> labels;
  std::vector<uint8_t> out = std::vector<uint8_t>(size_t{k_label_width} * k_label_height * 4);
  void make(int count, int distinct, int64_t first) {
    texts.clear();
    for (int i = 0; i < count; i++)
      texts.push_back("label " + std::to_string(i % distinct + first));
    labels.assign(static_cast<size_t>(count), d2_label{});
    for (int i = 0; i < count; i++) {
      d2_label &l = labels[static_cast<size_t>(i)];
      l.x = static_cast<float>(i % 20 * 64);
      l.y = static_cast<float>(i / 20 % 50 * 16);
      l.size = 13;
      l.color[0] = l.color[3] = 1;
      l.text = const_cast<char *>(texts[static_cast<size_t>(i)].c_str());
    }
  }
  void draw(d2_state *s) {
    const vesk_clear_color clear = {0, 0, 0, 1};
    vesk_gpu_2d_begin_frame(s->gpu, k_label_width, k_label_height, &clear, true);
    d2_draw_labels_slice(s, k_label_width, k_label_height, 1.0f, labels.data(), 0,
                         static_cast<int32_t>(labels.size()), false);
    vesk_gpu_2d_end_frame(s->gpu, out.data(), k_label_width, k_label_height);
  }
};

// Labels whose bitmaps are all cached: 1000 distinct strings repeated.
void BM_warm_labels_frame(benchmark::State &state) {
  d2_bench_gpu b;
  if (b.s == nullptr) {
    state.SkipWithError("no GPU");
    return;
  }
  label_frame f;
  f.make(static_cast<int>(state.range(0)), 1000, 0);
  f.draw(b.s); // fills the cache
  for (auto _ : state)
    f.draw(b.s);
  state.counters["labels"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_warm_labels_frame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The CPU peer of the warm frame: the same labels' bitmaps rasterised once
// (an A8 mask each, or a premultiplied ARGB32 source for a colour one), then
// every frame a cleared 1280x800 image painted with them at the same places.
void BM_cairo_labels_frame(benchmark::State &state) {
  label_frame f;
  f.make(static_cast<int>(state.range(0)), 1000, 0);
  std::vector<cairo_surface_t *> bitmaps;
  for (size_t i = 0; i < f.labels.size() && i < 1000; i++) {
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0;
    bool colour = false;
    if (!vesk_text_rasterize_ex(f.texts[i].c_str(), f.labels[i].size, nullptr, 0, &pixels, &w,
                                &h, &colour)) {
      state.SkipWithError("no text engine");
      return;
    }
    cairo_surface_t *b =
        cairo_image_surface_create(colour ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_A8, w, h);
    uint8_t *data = cairo_image_surface_get_data(b);
    const int stride = cairo_image_surface_get_stride(b);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        const uint8_t *p = pixels + (static_cast<size_t>(y) * w + x) * 4;
        uint8_t *q = data + static_cast<size_t>(y) * stride;
        if (!colour) {
          q[x] = p[3];
          continue;
        }
        auto pre = [&](int c) { return static_cast<uint32_t>((p[c] * p[3] + 127) / 255); };
        uint32_t argb = uint32_t{p[3]} << 24 | pre(0) << 16 | pre(1) << 8 | pre(2);
        std::memcpy(q + x * 4, &argb, 4);
      }
    cairo_surface_mark_dirty(b);
    std::free(pixels);
    bitmaps.push_back(b);
  }
  cairo_surface_t *surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_label_width, k_label_height);
  cairo_t *cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    for (size_t i = 0; i < f.labels.size(); i++) {
      const d2_label &l = f.labels[i];
      cairo_surface_t *b = bitmaps[i % bitmaps.size()];
      if (cairo_image_surface_get_format(b) == CAIRO_FORMAT_A8) {
        cairo_set_source_rgba(cr, l.color[0], l.color[1], l.color[2], l.color[3]);
        cairo_mask_surface(cr, b, l.x, l.y);
      } else {
        cairo_set_source_surface(cr, b, l.x, l.y);
        cairo_paint_with_alpha(cr, l.color[3]);
      }
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  for (cairo_surface_t *b : bitmaps)
    cairo_surface_destroy(b);
  state.counters["labels"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_cairo_labels_frame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Labels never drawn before: every frame rasterises and uploads all of them.
void BM_cold_labels_frame(benchmark::State &state) {
  d2_bench_gpu b;
  if (b.s == nullptr) {
    state.SkipWithError("no GPU");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  label_frame f;
  int64_t first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.make(count, count, first);
    first += count;
    state.ResumeTiming();
    f.draw(b.s);
  }
  state.counters["labels"] = count;
}
BENCHMARK(BM_cold_labels_frame)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_96_cached_images_frame(benchmark::State &state) {
  d2_bench_gpu b;
  if (b.s == nullptr) {
    state.SkipWithError("no GPU");
    return;
  }
  const int n = 96;
  std::vector<d2_image> images(n);
  std::vector<std::vector<uint8_t>> pixels(n);
  for (int i = 0; i < n; i++) {
    pixels[static_cast<size_t>(i)].assign(32 * 32 * 4, static_cast<uint8_t>(i * 2));
    d2_image &im = images[static_cast<size_t>(i)];
    im = {};
    im.x = static_cast<float>(i % 12 * 52);
    im.y = static_cast<float>(i / 12 * 58);
    im.w = im.h = 48;
    im.radius = 6;
    im.opacity = 1;
    im.raw = 1;
    im.pixels = pixels[static_cast<size_t>(i)].data();
    im.pixel_width = im.pixel_height = 32;
    im.key = d2_raw_image_key(im.pixels, 32, 32) + static_cast<uint64_t>(i);
  }
  const vesk_clear_color clear = {0, 0, 0, 1};
  std::vector<uint8_t> out(640 * 480 * 4);
  auto frame = [&] {
    vesk_gpu_2d_begin_frame(b.s->gpu, 640, 480, &clear, true);
    d2_draw_images_slice(b.s, 640, 480, 1.0f, images.data(), 0, n, false);
    vesk_gpu_2d_end_frame(b.s->gpu, out.data(), 640, 480);
  };
  frame(); // fills the cache
  for (auto _ : state)
    frame();
}
BENCHMARK(BM_96_cached_images_frame)->Unit(benchmark::kMillisecond);

// This process's resident memory in KiB.
long rss_kib() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  long kib = 0;
  char line[256];
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
      break;
  if (f != nullptr)
    std::fclose(f);
  return kib;
}

// Resident memory each cached 256x256 image adds: 96 distinct images (the
// cache's size) drawn once, their source pixels allocated before counting.
void BM_cached_image_memory(benchmark::State &state) {
  d2_bench_gpu b;
  if (b.s == nullptr) {
    state.SkipWithError("no GPU");
    return;
  }
  constexpr int n = 96, side = 256;
  std::vector<std::vector<uint8_t>> pixels(n);
  std::vector<d2_image> images(n);
  for (int i = 0; i < n; i++) {
    auto &px = pixels[static_cast<size_t>(i)];
    px.assign(size_t{side} * side * 4, static_cast<uint8_t>(i));
    d2_image &im = images[static_cast<size_t>(i)];
    im = {};
    im.x = static_cast<float>(i % 12 * 50);
    im.y = static_cast<float>(i / 12 * 50);
    im.w = im.h = 48;
    im.opacity = 1;
    im.raw = 1;
    im.pixels = px.data();
    im.pixel_width = im.pixel_height = side;
    im.key = d2_raw_image_key(im.pixels, side, side) + static_cast<uint64_t>(i);
  }
  const vesk_clear_color clear = {0, 0, 0, 1};
  std::vector<uint8_t> out(640 * 480 * 4);
  auto frame = [&](int count) {
    vesk_gpu_2d_begin_frame(b.s->gpu, 640, 480, &clear, true);
    d2_draw_images_slice(b.s, 640, 480, 1.0f, images.data(), 0, count, false);
    vesk_gpu_2d_end_frame(b.s->gpu, out.data(), 640, 480);
  };
  frame(1); // the pipeline's own first-use costs
  long before = rss_kib();
  for (auto _ : state)
    frame(n);
  state.counters["kib_per_image"] = static_cast<double>(rss_kib() - before) / n;
  state.counters["pixel_kib_per_image"] = side * side * 4 / 1024.0;
}
BENCHMARK(BM_cached_image_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_text_rasterize_cold(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    // A string never drawn before: nothing of it is cached anywhere.
    std::string text = "label number " + std::to_string(i++);
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0;
    bool colour = false;
    vesk_text_rasterize_ex(text.c_str(), 13.0f, "sans", 0, &pixels, &w, &h, &colour);
    std::free(pixels);
  }
}
BENCHMARK(BM_text_rasterize_cold)->Unit(benchmark::kMicrosecond);

void BM_text_measure(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    std::string text = "measured string " + std::to_string(i++ % 10000);
    float w = 0, h = 0, a = 0, d = 0;
    benchmark::DoNotOptimize(
        vesk_text_measure(text.c_str(), 13.0f, "monospace", 0, &w, &h, &a, &d));
  }
}
BENCHMARK(BM_text_measure)->Unit(benchmark::kMicrosecond);

// The same with a font stack naming installed families.
void BM_text_measure_named(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    std::string text = "measured string " + std::to_string(i++ % 10000);
    float w = 0, h = 0, a = 0, d = 0;
    benchmark::DoNotOptimize(
        vesk_text_measure(text.c_str(), 13.0f, "DejaVu Sans, Noto Sans CJK JP", 0, &w, &h, &a, &d));
  }
}
BENCHMARK(BM_text_measure_named)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
