// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel pipeline: one straight-alpha RGBA image stretched over a whole
// window surface or over an off-screen target that is read back.  Render,
// grab and destroy run on the render thread whose context made the object
// (render and grab answer false anywhere else); uploads come from any thread,
// and one made elsewhere waits for that thread's next draw.  Every operation
// holds the GPU lock.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/vesk_failure.h"
#include "gpu/vesk_gl.h"

namespace {

// Copies `pixels` RGBA pixels to `out` as B, G, R, A while every alpha is
// 255; false at the first block holding another alpha.  Four pixels a
// step in one 16-byte vector: this runs over every frame put to a window,
// and goes at a memcpy's speed only so (one word at a time is twice as slow).
bool opaque_to_bgra(const uint8_t *rgba, uint8_t *out, size_t pixels) noexcept {
  using words = uint32_t __attribute__((vector_size(16)));
  constexpr size_t k_block = 4096, k_step = sizeof(words) / 4;
  constexpr uint32_t k_opaque = 0xff000000u;
  auto swap_red_blue = [](auto v) {
    return (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
  };
  for (size_t start = 0; start < pixels; start += k_block) {
    size_t end = pixels - start < k_block ? pixels : start + k_block;
    words alphas = {k_opaque, k_opaque, k_opaque, k_opaque};
    size_t i = start;
    for (; i + k_step <= end; i += k_step) {
      words v;
      std::memcpy(&v, rgba + i * 4, sizeof v);
      alphas &= v;
      v = swap_red_blue(v);
      std::memcpy(out + i * 4, &v, sizeof v);
    }
    uint32_t alpha = alphas[0] & alphas[1] & alphas[2] & alphas[3];
    for (; i < end; i++) {
      uint32_t v;
      std::memcpy(&v, rgba + i * 4, 4);
      alpha &= v;
      v = swap_red_blue(v);
      std::memcpy(out + i * 4, &v, 4);
    }
    if (alpha != k_opaque)
      return false;
  }
  return true;
}

// Makes or refills the texture from width x height pixels in `format`.
void upload_texture(vesk_gpu_px *px, const uint8_t *pixels, GLenum format,
                    int32_t width, int32_t height) noexcept {
  gl_unpack_tight();
  if (px->texture && px->tex_width == width && px->tex_height == height) {
    glBindTexture(GL_TEXTURE_2D, px->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format,
                    GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  glDeleteTextures(1, &px->texture);
  px->texture = 0;
  px->tex_width = px->tex_height = 0;
  gl_take_errors();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, format,
               GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  // A texture that could not be made leaves only the clear colour showing
  // until an upload succeeds.
  if (gl_take_errors() || !texture) {
    glDeleteTextures(1, &texture);
    return;
  }
  px->texture = texture;
  px->tex_width = width;
  px->tex_height = height;
}

// Brings the texture up to date with the kept image before a GL draw.
void refresh_texture(vesk_gpu_px *px) noexcept {
  if (!px->texture_stale)
    return;
  px->texture_stale = false;
  upload_texture(px, px->kept, px->image_format, px->image_width, px->image_height);
}

// Makes `image` hold at least `bytes`; false, with the old one kept, without
// memory.
bool reserve_image(vesk_gpu_px *px, size_t bytes) noexcept {
  if (bytes <= px->image_size)
    return true;
  auto *grown = static_cast<uint8_t *>(realloc(px->image, bytes));
  if (!grown)
    return false;
  px->image = grown;
  px->image_size = bytes;
  return true;
}

// The drawing render and grab share: clear, then the image (if any) over the
// viewport at (0, y).
void px_draw(vesk_gpu_px *px, GLuint framebuffer, int32_t y, int32_t width,
             int32_t height, const vesk_clear_color *clear) noexcept {
  refresh_texture(px);
  gl_setup_pass(framebuffer, 0, y, width, height, clear);
  if (px->texture) {
    glUseProgram(px->shared->programs[VESK_GL_PROGRAM_PX]);
    glBindVertexArray(px->vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, px->texture);
    glBindSampler(0, px->shared->sampler);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

} // namespace

vesk_gpu_px *vesk_gpu_px_create(const vesk_gpu_context *gpu) noexcept {
  if (!gpu || gpu->kind != VESK_GL_KIND || !gpu->device || !gpu->context ||
      gpu->device != gl_display() || !gl_is_current(gpu->context))
    return nullptr;
  const gl_shared *shared = gl_get_shared();
  if (!shared)
    return nullptr;
  auto *px = static_cast<vesk_gpu_px *>(calloc(1, sizeof(vesk_gpu_px)));
  if (!px)
    return nullptr;
  px->shared = shared;
  px->context = gpu->context;
  px->surface = gpu->swap_chain;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  const vesk_gpu_window *window = gl_thread_window();
  if (px->surface != EGL_NO_SURFACE && eglGetCurrentSurface(EGL_DRAW) == px->surface &&
      window != nullptr && window->put_bgrx != nullptr && gl_software_rasteriser())
    px->direct = *window;
  gl_take_errors();
  glGenVertexArrays(1, &px->vao);
  if (gl_take_errors() || !px->vao) {
    vesk_failure_note("Cannot make the pixel pipeline's vertex array");
    glDeleteVertexArrays(1, &px->vao);
    free(px);
    return nullptr;
  }
  return px;
}

void vesk_gpu_px_resize(vesk_gpu_px *px, int32_t, int32_t) noexcept {
  if (!px)
    return;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  px->view = {};
}

bool vesk_gpu_px_upload(vesk_gpu_px *px, const uint8_t *rgba, int32_t width,
                        int32_t height) noexcept {
  if (!px || !rgba || width <= 0 || height <= 0)
    return false;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  bool here = gl_is_current(px->context);
  bool direct = px->direct.put_bgrx != nullptr && rgba[3] == 255;
  // Straight into memory the window's server reads, where it shares some.
  vesk_gpu_segment **segment = &px->segments[px->next_segment];
  uint8_t *shared = direct && px->direct.put_buffer != nullptr
                        ? px->direct.put_buffer(px->direct.user, segment, width, height)
                        : nullptr;
  if (((direct && !shared) || !here) && !reserve_image(px, bytes)) {
    // Without memory an upload from elsewhere leaves the previous image;
    // here the texture takes it.
    if (!here)
      return false;
    direct = false;
  }
  px->image_opaque = false;
  px->texture_stale = false;
  px->kept = px->image;
  px->segment = nullptr;
  // An opaque image for a window that takes it as it is waits in `kept`,
  // and so does any image from a thread that cannot fill the texture; any
  // other goes to the texture now.
  uint8_t *bgrx = shared ? shared : px->image;
  if (direct && opaque_to_bgra(rgba, bgrx, bytes / 4)) {
    px->image_opaque = true;
    px->image_format = GL_BGRA;
    px->kept = bgrx;
    if (shared) {
      px->segment = *segment;
      px->next_segment ^= 1;
    }
  } else if (here) {
    upload_texture(px, rgba, GL_RGBA, width, height);
    return true;
  } else {
    std::memcpy(px->image, rgba, bytes);
    px->image_format = GL_RGBA;
  }
  px->image_width = width;
  px->image_height = height;
  px->texture_stale = true;
  return true;
}

bool vesk_gpu_px_render(vesk_gpu_px *px, int32_t width, int32_t height,
                        const vesk_clear_color *clear) noexcept {
  if (!px || !clear || width <= 0 || height <= 0 ||
      px->surface == EGL_NO_SURFACE)
    return false;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (!gl_is_current(px->context) ||
      eglGetCurrentSurface(EGL_DRAW) != px->surface ||
      !gl_ensure_view(px->surface, &px->view, width, height))
    return false;
  // Opaque and exactly the surface's size, the image covers every pixel
  // unblended and unfiltered: GL would draw the image itself, slowly.
  if (px->image_opaque && px->image_width == width && px->image_height == height &&
      px->direct.put_bgrx(px->direct.user, px->segment, px->kept, width, height))
    return true;
  px_draw(px, 0, px->view.drawable_height - height, width, height, clear);
  // The frame is drawn; a failed swap (a window going away) leaves the
  // caller nothing to do differently.
  gl_present(px->surface);
  return true;
}

bool vesk_gpu_px_grab(vesk_gpu_px *px, int32_t width, int32_t height,
                      const vesk_clear_color *clear, uint8_t *out) noexcept {
  if (!px || !clear || !out || width <= 0 || height <= 0)
    return false;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (!gl_is_current(px->context) ||
      !gl_grab_ensure(&px->grab, width, height))
    return false;
  px_draw(px, px->grab.framebuffer, 0, width, height, clear);
  return gl_grab_readback(&px->grab, width, height, out);
}

void vesk_gpu_px_destroy(vesk_gpu_px *px) noexcept {
  if (!px)
    return;
  {
    std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
    // The vertex array and framebuffer exist only in the object's own
    // context; destroyed from anywhere else, only the record goes.
    if (gl_is_current(px->context)) {
      gl_grab_release(&px->grab);
      glDeleteTextures(1, &px->texture);
      glDeleteVertexArrays(1, &px->vao);
    }
    for (vesk_gpu_segment *&segment : px->segments)
      if (segment != nullptr)
        px->direct.put_buffer(px->direct.user, &segment, 0, 0);
  }
  free(px->image);
  free(px);
}
