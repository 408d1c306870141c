// SPDX-License-Identifier: GPL-3.0-or-later
// The 2D pipeline on Direct3D 11: the per-surface object holding CPU
// copies of the shape and group rows, the font, atlas and image textures,
// and the draws of a frame.  Render thread of the owning surface only.
// Work on the immediate context runs under the shared gpu_lock, which a
// frame holds from begin_frame to end_frame; image creation uses the
// device alone and takes no lock.

#include <cstdlib>
#include <cstring>

#include "gpu/vesk_d3d11_win32.h"
#include "gpu/vesk_gpu.h"
#include "gpu/vesk_gpu_rows.h"

struct vesk_gpu_2d {
  vesk_gpu_shared *shared;
  IDXGISwapChain1 *swap_chain; // not owned
  ID3D11RenderTargetView *target_view;
  int32_t target_width, target_height;
  ID3D11Texture2D *font_texture;
  ID3D11ShaderResourceView *font_view;
  ID3D11Texture2D *atlas_texture;
  ID3D11ShaderResourceView *atlas_view;
  ID3D11Texture2D *image_textures[k_gpu_2d_image_slots];
  ID3D11ShaderResourceView *image_views[k_gpu_2d_image_slots];
  float *rows;
  int32_t row_count, row_capacity;
  uint64_t rows_version, rows_uploaded;
  ID3D11Buffer *row_buffer;
  ID3D11ShaderResourceView *row_view;
  uint64_t row_buffer_capacity;
  float *group_rows;
  int32_t group_row_count, group_row_capacity;
  uint64_t groups_version, groups_uploaded;
  ID3D11Buffer *group_buffer;
  ID3D11ShaderResourceView *group_view;
  uint64_t group_buffer_capacity;
  ID3D11Buffer *label_buffer;
  ID3D11ShaderResourceView *label_view;
  uint64_t label_buffer_capacity;
  vesk_gpu_grab grab;
  uint8_t in_frame;
  uint8_t grabbing;
};

namespace {

constexpr size_t k_row_bytes = sizeof(float) * k_gpu_2d_row_floats;
constexpr uint64_t k_row_float4 = k_gpu_2d_row_floats / 4;
constexpr uint64_t k_group_float4 = k_gpu_2d_group_floats / 4;
constexpr uint64_t k_label_float4 = k_gpu_2d_label_floats / 4;

struct d2_uniforms {
  float res[2];
  float scale;
  int32_t base_idx;
};
struct img_uniforms {
  float rect[4];
  float clip[4];
  float res[2];
  float scale;
  float radius;
  float opacity;
  float pad[3];
};
struct lbl_uniforms {
  float res[2];
  float scale;
  float pad;
};
static_assert(sizeof(d2_uniforms) == 16 && sizeof(img_uniforms) == 64 &&
                  sizeof(lbl_uniforms) == 16,
              "constant buffers keep the programs' layouts");

// Mirror a CPU copy into its row buffer when its version moved.
void mirror(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Buffer **buffer,
            ID3D11ShaderResourceView **view, uint64_t *capacity, const float *rows,
            int32_t count, uint64_t float4s, uint64_t version, uint64_t *uploaded) noexcept {
  if (count <= 0 || rows == nullptr)
    return;
  uint64_t needed = static_cast<uint64_t>(count) * float4s;
  ID3D11Buffer *before = *buffer;
  if (!d3d_ensure_rows(device, buffer, view, capacity, needed))
    return;
  // A remade buffer starts empty, whatever the version says.
  if (version == *uploaded && *buffer == before)
    return;
  d3d_upload_dynamic(context, *buffer, rows, needed * 16);
  *uploaded = version;
}

} // namespace

vesk_gpu_2d *vesk_gpu_2d_create(const vesk_gpu_context *gpu, const uint8_t *font) noexcept {
  if (gpu == nullptr || font == nullptr || gpu->kind != VESK_GPU_D3D11 ||
      gpu->device == nullptr || gpu->context == nullptr)
    return nullptr;
  vesk_gpu_shared *sh = d3d_get_shared(static_cast<ID3D11Device *>(gpu->device),
                                       static_cast<ID3D11DeviceContext *>(gpu->context));
  if (sh == nullptr)
    return nullptr;
  uint8_t *texels = vesk_font8x8_texels(font);
  auto *g = static_cast<vesk_gpu_2d *>(std::calloc(1, sizeof(vesk_gpu_2d)));
  if (texels == nullptr || g == nullptr) {
    std::free(texels);
    std::free(g);
    return nullptr;
  }
  g->shared = sh;
  g->swap_chain = static_cast<IDXGISwapChain1 *>(gpu->swap_chain);
  bool ok = d3d_make_texture(sh->device, DXGI_FORMAT_R8_UNORM, k_font8x8_width, 8, 1,
                         D3D11_USAGE_IMMUTABLE, texels, &g->font_texture, &g->font_view);
  std::free(texels);
  if (!ok) {
    std::free(g);
    return nullptr;
  }
  vesk_gpu_2d_upload_groups(g, k_gpu_2d_identity_group, 1);
  return g;
}

void vesk_gpu_2d_resize(vesk_gpu_2d *g) noexcept {
  if (g == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> hold(g->shared->gpu_lock);
  d3d_release(&g->target_view);
  g->target_width = 0;
  g->target_height = 0;
}

void vesk_gpu_2d_upload_shapes(vesk_gpu_2d *g, const float *rows, int32_t count) noexcept {
  if (g == nullptr)
    return;
  if (count <= 0 || rows == nullptr) {
    g->row_count = 0;
    g->rows_version++;
    return;
  }
  vesk_gpu_rows_replace_shapes(&g->rows, &g->row_capacity, &g->row_count,
                               &g->rows_version, rows, count);
}

void vesk_gpu_2d_patch_shape_row(vesk_gpu_2d *g, int32_t index, const float *row) noexcept {
  if (g == nullptr || row == nullptr || g->rows == nullptr || index < 0 ||
      index >= g->row_count)
    return;
  std::memcpy(g->rows + static_cast<size_t>(index) * k_gpu_2d_row_floats, row, k_row_bytes);
  g->rows_version++;
}

void vesk_gpu_2d_upload_groups(vesk_gpu_2d *g, const float *rows, int32_t count) noexcept {
  if (g == nullptr || count <= 0 || rows == nullptr)
    return;
  vesk_gpu_rows_replace_groups(&g->group_rows, &g->group_row_capacity,
                               &g->group_row_count, &g->groups_version, rows, count);
}

// Frames here are drawn whole: there is no damage to keep small.
void vesk_gpu_2d_move_groups(vesk_gpu_2d *g, const float *rows, int32_t count) noexcept {
  vesk_gpu_2d_upload_groups(g, rows, count);
}

void vesk_gpu_2d_atlas_reset(vesk_gpu_2d *g) noexcept {
  if (g == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> hold(g->shared->gpu_lock);
  d3d_release(&g->atlas_view);
  d3d_release(&g->atlas_texture);
}

void vesk_gpu_2d_atlas_upload(vesk_gpu_2d *g, int32_t x, int32_t y, int32_t width,
                              int32_t height, const uint8_t *rgba) noexcept {
  if (g == nullptr || rgba == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 ||
      x > k_gpu_2d_atlas_size - width || y > k_gpu_2d_atlas_size - height)
    return;
  vesk_gpu_shared *sh = g->shared;
  // Re-entered when the caller is inside a frame.
  std::lock_guard<std::recursive_mutex> hold(sh->gpu_lock);
  if (g->atlas_texture == nullptr || g->atlas_view == nullptr) {
    d3d_release(&g->atlas_view);
    d3d_release(&g->atlas_texture);
    // Filtering at a label's edge reads the gaps between bitmaps, which must
    // be transparent, not whatever the driver left there.
    void *clear = std::calloc(static_cast<size_t>(k_gpu_2d_atlas_size) * k_gpu_2d_atlas_size, 4);
    if (clear == nullptr)
      return;
    bool made = d3d_make_texture(sh->device, DXGI_FORMAT_R8G8B8A8_UNORM, k_gpu_2d_atlas_size,
                                 k_gpu_2d_atlas_size, 4, D3D11_USAGE_DEFAULT, clear,
                                 &g->atlas_texture, &g->atlas_view);
    std::free(clear);
    if (!made)
      return;
  }
  D3D11_BOX box = {static_cast<UINT>(x), static_cast<UINT>(y), 0,
                   static_cast<UINT>(x + width), static_cast<UINT>(y + height), 1};
  sh->context->UpdateSubresource(g->atlas_texture, 0, &box, rgba,
                                 static_cast<UINT>(width) * 4, 0);
}

int32_t vesk_gpu_2d_img_create(vesk_gpu_2d *g, int32_t width, int32_t height,
                               const uint8_t *rgba) noexcept {
  if (g == nullptr || rgba == nullptr || width <= 0 || height <= 0)
    return 0;
  for (int32_t slot = 0; slot < k_gpu_2d_image_slots; slot++) {
    if (g->image_textures[slot] != nullptr)
      continue;
    if (!d3d_make_texture(g->shared->device, DXGI_FORMAT_R8G8B8A8_UNORM, width, height, 4,
                      D3D11_USAGE_IMMUTABLE, rgba, &g->image_textures[slot],
                      &g->image_views[slot]))
      return 0;
    return slot + 1;
  }
  return 0;
}

void vesk_gpu_2d_img_destroy(vesk_gpu_2d *g, int32_t handle) noexcept {
  if (g == nullptr || handle < 1 || handle > k_gpu_2d_image_slots)
    return;
  d3d_release(&g->image_views[handle - 1]);
  d3d_release(&g->image_textures[handle - 1]);
}

bool vesk_gpu_2d_begin_frame(vesk_gpu_2d *g, int32_t width, int32_t height,
                             const vesk_clear_color *clear, bool grab) noexcept {
  if (g == nullptr || width <= 0 || height <= 0 || g->in_frame != 0)
    return false;
  vesk_gpu_shared *sh = g->shared;
  sh->gpu_lock.lock();
  ID3D11RenderTargetView *target = nullptr;
  if (grab) {
    if (d3d_grab_ensure(sh->device, &g->grab, width, height))
      target = g->grab.view;
  } else if (g->swap_chain != nullptr &&
             d3d_ensure_sc_rtv(sh, g->swap_chain, &g->target_view, &g->target_width,
                               &g->target_height, width, height)) {
    target = g->target_view;
  }
  if (target == nullptr) {
    sh->gpu_lock.unlock();
    return false;
  }
  mirror(sh->device, sh->context, &g->row_buffer, &g->row_view, &g->row_buffer_capacity,
         g->rows, g->row_count, k_row_float4, g->rows_version, &g->rows_uploaded);
  mirror(sh->device, sh->context, &g->group_buffer, &g->group_view,
         &g->group_buffer_capacity, g->group_rows, g->group_row_count, k_group_float4,
         g->groups_version, &g->groups_uploaded);
  d3d_setup_pass(sh, target, width, height, clear);
  g->in_frame = 1;
  g->grabbing = grab ? 1 : 0;
  return true;
}

// A range that runs past the rows draws the rows it covers.
void vesk_gpu_2d_draw_shapes(vesk_gpu_2d *g, int32_t width, int32_t height, float scale,
                             int32_t first, int32_t count) noexcept {
  if (g == nullptr || g->in_frame == 0 || count <= 0 || first < 0 || g->row_view == nullptr ||
      g->group_view == nullptr || first >= g->row_count)
    return;
  if (count > g->row_count - first)
    count = g->row_count - first;
  vesk_gpu_shared *sh = g->shared;
  ID3D11DeviceContext *c = sh->context;
  d2_uniforms u = {{static_cast<float>(width), static_cast<float>(height)}, scale, first};
  d3d_upload_dynamic(c, sh->cb_d2, &u, sizeof(u));
  c->VSSetShader(sh->d2_vs, nullptr, 0);
  c->PSSetShader(sh->d2_ps, nullptr, 0);
  c->VSSetConstantBuffers(0, 1, &sh->cb_d2);
  c->PSSetConstantBuffers(0, 1, &sh->cb_d2);
  ID3D11ShaderResourceView *vs_views[2] = {g->row_view, g->group_view};
  ID3D11ShaderResourceView *ps_views[3] = {g->row_view, nullptr, g->font_view};
  c->VSSetShaderResources(0, 2, vs_views);
  c->PSSetShaderResources(0, 3, ps_views);
  c->DrawInstanced(4, static_cast<UINT>(count), 0, 0);
  ID3D11ShaderResourceView *none[3] = {};
  c->VSSetShaderResources(0, 2, none);
  c->PSSetShaderResources(0, 3, none);
}

void vesk_gpu_2d_draw_image(vesk_gpu_2d *g, int32_t handle, int32_t width, int32_t height,
                            float scale, const float rect[4], float radius, float opacity,
                            const float clip[4]) noexcept {
  if (g == nullptr || g->in_frame == 0 || rect == nullptr || handle < 1 ||
      handle > k_gpu_2d_image_slots || g->image_views[handle - 1] == nullptr)
    return;
  vesk_gpu_shared *sh = g->shared;
  ID3D11DeviceContext *c = sh->context;
  img_uniforms u = {};
  std::memcpy(u.rect, rect, sizeof(u.rect));
  if (clip != nullptr)
    std::memcpy(u.clip, clip, sizeof(u.clip));
  u.res[0] = static_cast<float>(width);
  u.res[1] = static_cast<float>(height);
  u.scale = scale;
  u.radius = radius;
  u.opacity = opacity;
  d3d_upload_dynamic(c, sh->cb_img, &u, sizeof(u));
  c->VSSetShader(sh->img_vs, nullptr, 0);
  c->PSSetShader(sh->img_ps, nullptr, 0);
  c->VSSetConstantBuffers(0, 1, &sh->cb_img);
  c->PSSetConstantBuffers(0, 1, &sh->cb_img);
  c->PSSetShaderResources(0, 1, &g->image_views[handle - 1]);
  c->PSSetSamplers(0, 1, &sh->sampler);
  c->Draw(4, 0);
  ID3D11ShaderResourceView *none = nullptr;
  c->PSSetShaderResources(0, 1, &none);
}

void vesk_gpu_2d_draw_labels(vesk_gpu_2d *g, int32_t width, int32_t height, float scale,
                             const float *records, int32_t count) noexcept {
  if (g == nullptr || g->in_frame == 0 || g->atlas_view == nullptr || records == nullptr ||
      count <= 0)
    return;
  vesk_gpu_shared *sh = g->shared;
  ID3D11DeviceContext *c = sh->context;
  uint64_t needed = static_cast<uint64_t>(count) * k_label_float4;
  if (!d3d_ensure_rows(sh->device, &g->label_buffer, &g->label_view,
                       &g->label_buffer_capacity, needed))
    return;
  d3d_upload_dynamic(c, g->label_buffer, records, needed * 16);
  lbl_uniforms u = {{static_cast<float>(width), static_cast<float>(height)}, scale, 0};
  d3d_upload_dynamic(c, sh->cb_lbl, &u, sizeof(u));
  c->VSSetShader(sh->lbl_vs, nullptr, 0);
  c->PSSetShader(sh->lbl_ps, nullptr, 0);
  c->VSSetConstantBuffers(0, 1, &sh->cb_lbl);
  c->VSSetShaderResources(0, 1, &g->label_view);
  c->PSSetShaderResources(1, 1, &g->atlas_view);
  c->PSSetSamplers(0, 1, &sh->sampler);
  c->DrawInstanced(4, static_cast<UINT>(count), 0, 0);
  ID3D11ShaderResourceView *none = nullptr;
  c->VSSetShaderResources(0, 1, &none);
  c->PSSetShaderResources(1, 1, &none);
}

bool vesk_gpu_2d_end_frame(vesk_gpu_2d *g, uint8_t *out, int32_t width,
                           int32_t height) noexcept {
  if (g == nullptr || g->in_frame == 0)
    return false;
  vesk_gpu_shared *sh = g->shared;
  g->in_frame = 0;
  sh->context->OMSetRenderTargets(0, nullptr, nullptr);
  bool result = true;
  if (out != nullptr && g->grabbing != 0 && width > 0 && height > 0)
    result = d3d_grab_readback(sh->context, &g->grab, width, height, out);
  else if (g->swap_chain != nullptr && g->grabbing == 0)
    g->swap_chain->Present(0, 0);
  sh->gpu_lock.unlock();
  return result;
}

void vesk_gpu_2d_destroy(vesk_gpu_2d *g) noexcept {
  if (g == nullptr)
    return;
  {
    std::lock_guard<std::recursive_mutex> hold(g->shared->gpu_lock);
    // A frame left open still holds the lock once more; give it back.
    if (g->in_frame != 0) {
      g->shared->context->OMSetRenderTargets(0, nullptr, nullptr);
      g->shared->gpu_lock.unlock();
    }
    d3d_grab_release(&g->grab);
    d3d_release(&g->target_view);
    d3d_release(&g->font_view);
    d3d_release(&g->font_texture);
    d3d_release(&g->atlas_view);
    d3d_release(&g->atlas_texture);
    for (int32_t i = 0; i < k_gpu_2d_image_slots; i++) {
      d3d_release(&g->image_views[i]);
      d3d_release(&g->image_textures[i]);
    }
    d3d_release(&g->row_view);
    d3d_release(&g->row_buffer);
    d3d_release(&g->group_view);
    d3d_release(&g->group_buffer);
    d3d_release(&g->label_view);
    d3d_release(&g->label_buffer);
  }
  std::free(g->rows);
  std::free(g->group_rows);
  std::free(g);
}
