// SPDX-License-Identifier: GPL-3.0-or-later
// The GPU interface the host, the providers and the blitter draw with.
// One process-wide device; each render thread attaches a context of its
// own (sharing programs, buffers and textures with every other) and a
// presentation surface on its window.  Every GPU operation of the process
// runs under the one re-entrant GPU lock the implementation keeps.
#pragma once

#include <cstdint>

#include "core/vesk_dispatch.h"

// Where the process-wide device's display is, as the host serving this
// Emacs has it.  On Linux an EGL platform and its native display; Windows
// needs none.
struct vesk_gpu_display {
  uint32_t platform; // EGL_PLATFORM_XCB_EXT, EGL_PLATFORM_WAYLAND_KHR, ...
  void *native;      // that platform's display: xcb_connection_t *, wl_display *
  int32_t screen;    // the X screen, for the xcb platform
  // Whether the native display's connection has failed, when presenting
  // could then spin or abort instead of answering; may be null.
  bool (*broken)(void *native) noexcept;
};

// A host's shared memory for images put to a window (see put_buffer).
struct vesk_gpu_segment;

// What a render thread presents to, as its host made it.
struct vesk_gpu_window {
  // On Linux what eglCreatePlatformWindowSurface takes (a pointer to the
  // xcb_window_t, a wl_egl_window *); on Windows the HWND.
  void *native;
  // The X visual the EGL config must match; 0 takes any 8-bit RGB config.
  uint32_t visual;
  // Optional: shows an opaque image of B, G, R, X words of exactly the
  // window's size without the GPU, for CPU rasterisers that would draw it
  // slowly as a texture; from `segment` without copying when `bgrx` is the
  // room put_buffer gave in it (else `segment` may be null); false when it
  // could not.
  bool (*put_bgrx)(void *user, vesk_gpu_segment *segment, const uint8_t *bgrx,
                   int32_t width, int32_t height) noexcept;
  void *user;
  // Optional, with put_bgrx: room for an image of width x height B, G, R, X
  // words in the caller's own segment of memory the display server shares,
  // which `*segment` holds (null at first) and each user of the window
  // keeps apart.  The segment is made, or remade at a new size, as needed;
  // the call first waits until the server has read the last image put from
  // it, and the room stays valid until the next call on the segment.  Null
  // when there is none.  A size of 0 x 0 frees the segment; its owner does
  // so before it goes.
  uint8_t *(*put_buffer)(void *user, vesk_gpu_segment **segment, int32_t width,
                         int32_t height) noexcept;
  // Optional, with put_buffer: shows the rectangle (x, y, w, h), rows from
  // the top, of the image in `segment`, at its place in the window; false
  // when the window needs the whole image instead (it was uncovered since
  // the last whole one) or it could not.
  bool (*put_buffer_part)(void *user, vesk_gpu_segment *segment, int32_t x, int32_t y,
                          int32_t w, int32_t h) noexcept;
};

// Make the process-wide device once: on Linux an EGL display on `display`
// (required); on Windows a hardware Direct3D 11 device, else the WARP
// software device, with multithread protection (`display` is not read).
// False when no device can be had; later calls answer the first outcome,
// whatever display they name.
bool vesk_gpu_device_init(const vesk_gpu_display *display) noexcept;

// For tests without a window system: make the device on a display that
// needs none (EGL surfaceless; on Windows the same device as
// vesk_gpu_device_init).  Must come before any vesk_gpu_device_init.
bool vesk_gpu_device_init_headless() noexcept;

// What the device draws with, for people reading a bug report: on Linux
// GL_RENDERER and GL_VERSION, on Windows the adapter's description.  Null
// until a device has been made; then fixed for the life of the process.
const char *vesk_gpu_renderer() noexcept;

// On the calling (render) thread: make what the thread draws and presents
// with for `window` (null for none, in which case only off-screen drawing
// works) and fill `out`.  On Linux: a context in the device's share group
// and an EGL window surface on the window, swap interval 0, both current.
// On Windows: a swap chain on the HWND, through a composition visual when
// the system has one.  `window` is copied.  False with nothing left behind.
bool vesk_gpu_thread_attach(const vesk_gpu_window *window, vesk_gpu_context *out) noexcept;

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
// Replace the image with tightly packed straight-alpha RGBA.  False when
// the image could not be taken (no memory); the previous one stays.
VESK_API bool vesk_gpu_px_upload(vesk_gpu_px *px, const uint8_t *rgba,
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

// The built-in 8x8 bitmap font (vesk_font8x8.cpp): glyph c is character
// code 32 + c, eight bytes from the top row down, bit 7 the leftmost pixel.
constexpr int32_t k_font8x8_glyphs = 95;
extern const uint8_t k_font8x8[k_font8x8_glyphs * 8];
constexpr int32_t k_font8x8_width = k_font8x8_glyphs * 8; // of the texel strip
// A font in that layout as one 8-pixel-high strip of glyphs side by side,
// one byte a pixel (255 set, 0 clear), for a GPU texture; null without
// memory, else the caller frees it.
uint8_t *vesk_font8x8_texels(const uint8_t *font) noexcept;

// The 2D pipeline: shape rows drawn by the shape programs, an 8x8 font, a
// glyph atlas, image slots and label records.  Shape and group uploads only
// change CPU copies, which begin_frame mirrors to the GPU when they moved.
struct vesk_gpu_2d;

constexpr int32_t k_gpu_2d_row_floats = 36;   // 9 float4 per shape row
constexpr int32_t k_gpu_2d_group_floats = 12; // 3 float4 per group slot
constexpr int32_t k_gpu_2d_label_floats = 16; // 4 float4 per label record
constexpr int32_t k_gpu_2d_atlas_size = 2048;
constexpr int32_t k_gpu_2d_image_slots = 128;

// Float offsets in a group row.  A content point p of the slot lands at
// (p.x * SCALE + X, p.y * SCALE_Y + Y) in logical pixels.  The shape
// programs read the three float4 as G (transform), K (clip) and E (the
// rest).
enum gpu_2d_group_slot : int32_t {
  GPU_2D_GROUP_X = 0,
  GPU_2D_GROUP_Y = 1,
  GPU_2D_GROUP_SCALE = 2,   // across
  GPU_2D_GROUP_OPACITY = 3, // 0 when hidden
  GPU_2D_GROUP_CLIP = 4,    // x, y, width, height; none unless both sizes > 0
  GPU_2D_GROUP_SCALE_Y = 8, // down
  GPU_2D_GROUP_KEEP_STROKES = 9, // 1: stroke widths are logical pixels
};

extern "C" {
// Null unless `gpu` is an attached context of this device and the font
// texture can be made.  Holds one identity group slot from the start.
VESK_API vesk_gpu_2d *vesk_gpu_2d_create(const vesk_gpu_context *gpu,
                                         const uint8_t *font) noexcept;
// Forget the drawable's size, so the next frame learns it again.
VESK_API void vesk_gpu_2d_resize(vesk_gpu_2d *g) noexcept;
// Replace the shape rows (count x 36 floats); a count of 0 or no rows
// leaves none to draw.
VESK_API void vesk_gpu_2d_upload_shapes(vesk_gpu_2d *g, const float *rows,
                                        int32_t count) noexcept;
// Overwrite one existing row; an index outside the rows changes nothing.
VESK_API void vesk_gpu_2d_patch_shape_row(vesk_gpu_2d *g, int32_t index,
                                          const float *row) noexcept;
// Replace the group table (count x 12 floats); a count of 0 keeps the old one.
VESK_API void vesk_gpu_2d_upload_groups(vesk_gpu_2d *g, const float *rows,
                                        int32_t count) noexcept;
// The same for a table of the same size whose groups moved: only what the
// rows of changed slots covered before and cover after is damaged.
VESK_API void vesk_gpu_2d_move_groups(vesk_gpu_2d *g, const float *rows,
                                      int32_t count) noexcept;
VESK_API void vesk_gpu_2d_atlas_reset(vesk_gpu_2d *g) noexcept;
// Write straight-alpha RGBA into the atlas rectangle; rectangles reaching
// outside the atlas are refused.
VESK_API void vesk_gpu_2d_atlas_upload(vesk_gpu_2d *g, int32_t x, int32_t y,
                                       int32_t width, int32_t height,
                                       const uint8_t *rgba) noexcept;
// A handle 1 to 128 for a new image texture, 0 on failure or when full.
VESK_API int32_t vesk_gpu_2d_img_create(vesk_gpu_2d *g, int32_t width,
                                        int32_t height,
                                        const uint8_t *rgba) noexcept;
VESK_API void vesk_gpu_2d_img_destroy(vesk_gpu_2d *g, int32_t handle) noexcept;
// Opens a frame, holding the GPU lock until end_frame: the window surface,
// or with `grab` an off-screen target for read-back.  False when the size
// is not positive, a frame is open or there is no target.
VESK_API bool vesk_gpu_2d_begin_frame(vesk_gpu_2d *g, int32_t width,
                                      int32_t height,
                                      const vesk_clear_color *clear,
                                      bool grab) noexcept;
// One instanced draw of `count` rows from `first`, kept within the rows.
VESK_API void vesk_gpu_2d_draw_shapes(vesk_gpu_2d *g, int32_t width,
                                      int32_t height, float scale,
                                      int32_t first, int32_t count) noexcept;
VESK_API void vesk_gpu_2d_draw_image(vesk_gpu_2d *g, int32_t handle,
                                     int32_t width, int32_t height, float scale,
                                     const float rect[4], float radius,
                                     float opacity, const float clip[4]) noexcept;
VESK_API void vesk_gpu_2d_draw_labels(vesk_gpu_2d *g, int32_t width,
                                      int32_t height, float scale,
                                      const float *records,
                                      int32_t count) noexcept;
// Closes the frame: reads it back into `out` (width x height RGBA, rows top
// to bottom) for a grab frame, else presents and answers true.
VESK_API bool vesk_gpu_2d_end_frame(vesk_gpu_2d *g, uint8_t *out,
                                    int32_t width, int32_t height) noexcept;
VESK_API void vesk_gpu_2d_destroy(vesk_gpu_2d *g) noexcept;
}
