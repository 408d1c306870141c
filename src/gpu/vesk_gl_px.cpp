// The pixel pipeline: one straight-alpha RGBA image stretched over a whole
// window surface or over an off-screen target that is read back.  Every
// operation runs on the render thread whose context made the object, under
// the GPU lock; called with another context current, it does nothing.
#include <cstdlib>
#include <mutex>

#include "gpu/vesk_gl.h"

namespace {

// The drawing render and grab share: clear, then the image (if any) over the
// viewport at (0, y).
void px_draw(const vesk_gpu_px *px, GLuint framebuffer, int32_t y, int32_t width,
             int32_t height, const vesk_clear_color *clear) noexcept {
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
  gl_take_errors();
  glGenVertexArrays(1, &px->vao);
  if (gl_take_errors() || !px->vao) {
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

void vesk_gpu_px_upload(vesk_gpu_px *px, const uint8_t *rgba, int32_t width,
                        int32_t height) noexcept {
  if (!px || !rgba || width <= 0 || height <= 0)
    return;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (!gl_is_current(px->context))
    return;
  gl_unpack_tight();
  if (px->texture && px->tex_width == width && px->tex_height == height) {
    glBindTexture(GL_TEXTURE_2D, px->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba);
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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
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
  px_draw(px, 0, px->view.drawable_height - height, width, height, clear);
  // The frame is drawn; a failed swap (a window going away) leaves the
  // caller nothing to do differently.
  eglSwapBuffers(gl_display(), px->surface);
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
  }
  free(px);
}
