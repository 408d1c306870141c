// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding a 12-megapixel photo: a 4000x3000 JPEG and PNG loaded and fitted
// within 2048 pixels, then uploaded to a GPU image slot.  Reports the time
// per image and the growth of the process's peak resident memory during
// the first load of each format.  Then a 20000x15000 PNG (300 megapixels,
// 1.2 GB as RGBA) reduced to 2048x1536 while it is decoded, with the same
// two figures.

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/vesk_gpu.h"
#include "text/vesk_text.h"

namespace {

// Start measuring the peak resident memory afresh (Linux resets it on "5").
void reset_peak_rss() {
  std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Peak resident memory since the last reset, in KiB.
long peak_rss_kib() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  long kib = 0;
  char line[256];
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
      break;
  if (f != nullptr)
    std::fclose(f);
  return kib;
}

// A 4000x3000 photo-like gradient written once in `format`.
std::string photo(const char *format) {
  std::string path = std::string("/tmp/vesk-bench-12mp.") + format;
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4000, 3000);
  guchar *px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < 3000; y++)
    for (int x = 0; x < 4000; x++) {
      guchar *p = px + y * stride + x * 3;
      p[0] = static_cast<guchar>(x * 255 / 4000);
      p[1] = static_cast<guchar>(y * 255 / 3000);
      p[2] = static_cast<guchar>((x ^ y) & 255);
    }
  gdk_pixbuf_save(pb, path.c_str(), format, nullptr, nullptr);
  g_object_unref(pb);
  return path;
}

void BM_load_12mp(benchmark::State &state, const char *format) {
  std::string path = photo(format);
  vesk_gpu_context gpu = {};
  vesk_gpu_2d *g = nullptr;
  if (vesk_gpu_device_init_headless() && vesk_gpu_thread_attach(0, &gpu))
    g = vesk_gpu_2d_create(&gpu, k_font8x8);
  reset_peak_rss();
  long before = peak_rss_kib();
  bool first = true;
  double growth_mib = 0;
  for (auto _ : state) {
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!vesk_image_load_file(path.c_str(), &pixels, &w, &h)) {
      state.SkipWithError("load failed");
      break;
    }
    if (first) {
      growth_mib = static_cast<double>(peak_rss_kib() - before) / 1024.0;
      first = false;
    }
    int32_t slot = g != nullptr ? vesk_gpu_2d_img_create(g, w, h, pixels) : 0;
    if (g != nullptr)
      vesk_gpu_2d_img_destroy(g, slot);
    std::free(pixels);
  }
  state.counters["peak_growth_MiB"] = growth_mib;
  vesk_gpu_2d_destroy(g);
  vesk_gpu_thread_detach(&gpu);
  std::remove(path.c_str());
}
// A 20000x15000 PNG of four colour bands, written row by row.
std::string huge_png() {
  const std::string path = "/tmp/vesk-bench-300mp.png";
  const png_uint_32 width = 20000, height = 15000;
  std::FILE *file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::string row(width * 3, '\0');
  for (png_uint_32 y = 0; y < height; y++) {
    for (png_uint_32 x = 0; x < width; x++) {
      row[x * 3] = static_cast<char>(x * 4 / width * 80);
      row[x * 3 + 1] = static_cast<char>(y * 4 / height * 80);
      row[x * 3 + 2] = static_cast<char>((x ^ y) & 1 ? 255 : 0);
    }
    png_write_row(png, reinterpret_cast<png_const_bytep>(row.data()));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return path;
}

void BM_load_300mp_png(benchmark::State &state) {
  std::string path = huge_png();
  reset_peak_rss();
  long before = peak_rss_kib();
  double growth_mib = 0;
  for (auto _ : state) {
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!vesk_image_load_file(path.c_str(), &pixels, &w, &h) || w != 2048 || h != 1536) {
      state.SkipWithError("load failed");
      break;
    }
    growth_mib = static_cast<double>(peak_rss_kib() - before) / 1024.0;
    std::free(pixels);
  }
  state.counters["peak_growth_MiB"] = growth_mib;
  std::remove(path.c_str());
}

BENCHMARK_CAPTURE(BM_load_12mp, jpeg, "jpeg")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_load_12mp, png, "png")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_load_300mp_png)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
