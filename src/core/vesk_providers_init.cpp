// SPDX-License-Identifier: GPL-3.0-or-later
// What the module installs at entry: the text measurer (the platform's
// text back-end), the pixel blitter (the GPU pixel pipeline) and the
// built-in providers.

#include "core/vesk_dispatch.h"
#include "gpu/vesk_gpu.h"
#include "providers/vesk_providers.h"
#include "text/vesk_text.h"

namespace {

void *blitter_create(const vesk_gpu_context *gpu) {
  return vesk_gpu_px_create(gpu);
}
void blitter_resize(void *b, int32_t width, int32_t height) {
  vesk_gpu_px_resize(static_cast<vesk_gpu_px *>(b), width, height);
}
void blitter_upload(void *b, const uint8_t *rgba, int32_t width, int32_t height) {
  vesk_gpu_px_upload(static_cast<vesk_gpu_px *>(b), rgba, width, height);
}
bool blitter_render(void *b, int32_t width, int32_t height,
                    const vesk_clear_color *clear) {
  return vesk_gpu_px_render(static_cast<vesk_gpu_px *>(b), width, height, clear);
}
bool blitter_grab(void *b, int32_t width, int32_t height,
                  const vesk_clear_color *clear, uint8_t *out) {
  return vesk_gpu_px_grab(static_cast<vesk_gpu_px *>(b), width, height, clear, out);
}
void blitter_destroy(void *b) { vesk_gpu_px_destroy(static_cast<vesk_gpu_px *>(b)); }

const vesk_pixel_blitter k_gpu_blitter = {
    blitter_create, blitter_resize, blitter_upload,
    blitter_render, blitter_grab,   blitter_destroy,
};

} // namespace

void vesk_register_builtin_providers(const vesk_host_api *host_api) noexcept {
  vesk_core_set_text_measurer(vesk_text_measure);
  vesk_core_set_pixel_blitter(&k_gpu_blitter);
  if (host_api == nullptr || host_api->register_provider_vtable == nullptr)
    return;
  host_api->register_provider_vtable(&vesk_provider_pixels_vtable);
  host_api->register_provider_vtable(&vesk_provider_2d_vtable);
}
