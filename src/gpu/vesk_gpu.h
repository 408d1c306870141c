// The GPU interface the host, the providers and the blitter draw with.
// One process-wide device; each render thread attaches a context of its
// own (sharing programs, buffers and textures with every other) and a
// presentation surface on its window.  Every GPU operation of the process
// runs under the one re-entrant GPU lock the implementation keeps.
#pragma once

#include <cstdint>

#include "core/vesk_dispatch.h"

// Make the process-wide device once, on the window system's display (the
// X display named by DISPLAY on Linux).  False when no device can be had;
// later calls answer the first outcome.
bool vesk_gpu_device_init() noexcept;

// For tests without a window system: make the device on a display that
// needs none (EGL surfaceless).  Must come before any vesk_gpu_device_init.
bool vesk_gpu_device_init_headless() noexcept;

// On the calling (render) thread: make a context in the device's share
// group, a presentation surface for `window` (an X window id; 0 for none,
// in which case only off-screen drawing works) with swap interval 0, make
// both current, and fill `out`.  False with nothing left behind.
bool vesk_gpu_thread_attach(uint64_t window, vesk_gpu_context *out) noexcept;

// On the same thread, after everything drawn with the context is gone:
// release the context and the surface and zero `ctx`.
void vesk_gpu_thread_detach(vesk_gpu_context *ctx) noexcept;

// The pixel pipeline: one RGBA image stretched over a whole target.
struct vesk_gpu_px;

extern "C" {
// Null unless `gpu` is an attached context of this device.
VESK_API vesk_gpu_px *vesk_gpu_px_create(const vesk_gpu_context *gpu) noexcept;
// The drawable changed size; width and height are not needed.
VESK_API void vesk_gpu_px_resize(vesk_gpu_px *px, int32_t width,
                                 int32_t height) noexcept;
// Replace the image with tightly packed straight-alpha RGBA.
VESK_API void vesk_gpu_px_upload(vesk_gpu_px *px, const uint8_t *rgba,
                                 int32_t width, int32_t height) noexcept;
// Clear to the premultiplied clear colour, draw the image stretched over
// width x height, present.  False without a presentation surface.
VESK_API bool vesk_gpu_px_render(vesk_gpu_px *px, int32_t width, int32_t height,
                                 const vesk_clear_color *clear) noexcept;
// The same drawing off-screen, read back as width x height RGBA, rows top
// to bottom, no padding.
VESK_API bool vesk_gpu_px_grab(vesk_gpu_px *px, int32_t width, int32_t height,
                               const vesk_clear_color *clear,
                               uint8_t *out) noexcept;
VESK_API void vesk_gpu_px_destroy(vesk_gpu_px *px) noexcept;
}
