// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the core's text measurer, which the fuzz targets never
// reach: they link the "vesk-2d" scene sources without the rest of the core.
// Also gives the stream targets a state that draws, on the headless GPU
// device of the fuzzing thread, so that every input reaches frame assembly.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vesk_dispatch.h"
#include "d2_fuzz_input.h"
#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2_labels.h"

namespace {

// Labels come out as small blocks: the fuzzers judge the frame code, not
// the text engine (font_stack_fuzz covers that), and a made-up size must
// not cost a rasterisation of that size.
bool block_raster(const char *, float, const char *, int32_t, uint8_t **pixels, int32_t *width,
                  int32_t *height, bool *is_color) noexcept {
  constexpr int32_t side = 4;
  auto *p = static_cast<uint8_t *>(std::malloc(side * side * 4));
  if (p == nullptr)
    return false;
  std::memset(p, 255, side * side * 4);
  *pixels = p, *width = side, *height = side, *is_color = false;
  return true;
}

// A made-up path is never opened: it could name a device that never ends.
void forget_path(d2_image *image) {
  if (image->raw != 0 || image->source == nullptr)
    return;
  std::free(image->source);
  image->source = nullptr;
}

} // namespace

vesk_text_measurer vesk_core_text_measurer() noexcept { return nullptr; }

d2_state *d2_fuzz_drawn_state() {
  static vesk_gpu_context gpu{};
  static const bool ready = [] {
    d2_set_label_rasterizer(block_raster);
    return vesk_gpu_device_init_headless() && vesk_gpu_thread_attach(0, &gpu);
  }();
  if (!ready) {
    std::fputs("no headless GPU device for the fuzzer\n", stderr);
    std::abort();
  }
  return static_cast<d2_state *>(d2_create(nullptr, nullptr, &gpu, ""));
}

void d2_fuzz_draw(d2_state *s) {
  for (uint32_t i = 0; s->items != nullptr && i < s->item_capacity; i++)
    if (s->items[i].used != 0 && s->items[i].kind == D2_KIND_IMAGE)
      forget_path(d2_item_image(s, &s->items[i]));
  for (int32_t i = 0; s->images != nullptr && i < s->image_count; i++)
    forget_path(&s->images[i]);
  uint8_t out[16 * 16 * 4];
  d2_grab_rgba(s, 16, 16, out);
}
