// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel pipeline on Direct3D 11: one straight-alpha RGBA texture
// stretched over the whole target, presented to the surface's swap chain
// or drawn off-screen and read back.  Every operation but create holds
// the shared gpu_lock for its GPU work; the swap chain is the host's.

#include <cstdlib>

#include "gpu/vesk_d3d11_win32.h"
#include "gpu/vesk_gpu.h"

struct vesk_gpu_px {
  vesk_gpu_shared *shared;
  IDXGISwapChain1 *swap_chain; // not owned
  ID3D11RenderTargetView *rtv;
  int32_t rtv_width, rtv_height;
  ID3D11Texture2D *texture;
  ID3D11ShaderResourceView *srv;
  int32_t tex_width, tex_height;
  vesk_gpu_grab grab;
};

namespace {

void draw(vesk_gpu_px *px, ID3D11RenderTargetView *view, int32_t width, int32_t height,
          const vesk_clear_color *clear) noexcept {
  vesk_gpu_shared *sh = px->shared;
  ID3D11DeviceContext *c = sh->context;
  d3d_setup_pass(sh, view, width, height, clear);
  if (px->srv != nullptr) {
    c->VSSetShader(sh->px_vs, nullptr, 0);
    c->PSSetShader(sh->px_ps, nullptr, 0);
    c->PSSetShaderResources(0, 1, &px->srv);
    c->PSSetSamplers(0, 1, &sh->sampler);
    c->Draw(4, 0);
    ID3D11ShaderResourceView *none = nullptr;
    c->PSSetShaderResources(0, 1, &none);
  }
  c->OMSetRenderTargets(0, nullptr, nullptr);
}

} // namespace

vesk_gpu_px *vesk_gpu_px_create(const vesk_gpu_context *gpu) noexcept {
  if (gpu == nullptr || gpu->kind != VESK_GPU_D3D11 || gpu->device == nullptr ||
      gpu->context == nullptr)
    return nullptr;
  vesk_gpu_shared *sh = d3d_get_shared(static_cast<ID3D11Device *>(gpu->device),
                                       static_cast<ID3D11DeviceContext *>(gpu->context));
  if (sh == nullptr)
    return nullptr;
  auto *px = static_cast<vesk_gpu_px *>(std::calloc(1, sizeof(vesk_gpu_px)));
  if (px == nullptr)
    return nullptr;
  px->shared = sh;
  px->swap_chain = static_cast<IDXGISwapChain1 *>(gpu->swap_chain);
  return px;
}

void vesk_gpu_px_resize(vesk_gpu_px *px, int32_t, int32_t) noexcept {
  if (px == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> hold(px->shared->gpu_lock);
  d3d_release(&px->rtv);
  px->rtv_width = 0;
  px->rtv_height = 0;
}

bool vesk_gpu_px_upload(vesk_gpu_px *px, const uint8_t *rgba, int32_t width,
                        int32_t height) noexcept {
  if (px == nullptr || rgba == nullptr || width <= 0 || height <= 0)
    return false;
  vesk_gpu_shared *sh = px->shared;
  const UINT pitch = static_cast<UINT>(width) * 4;
  std::lock_guard<std::recursive_mutex> hold(sh->gpu_lock);
  if (px->texture != nullptr && px->tex_width == width && px->tex_height == height) {
    sh->context->UpdateSubresource(px->texture, 0, nullptr, rgba, pitch, 0);
    return true;
  }
  d3d_release(&px->srv);
  d3d_release(&px->texture);
  px->tex_width = 0;
  px->tex_height = 0;
  if (!d3d_make_texture(sh->device, DXGI_FORMAT_R8G8B8A8_UNORM, width, height, 4,
                        D3D11_USAGE_DEFAULT, rgba, &px->texture, &px->srv))
    return false;
  px->tex_width = width;
  px->tex_height = height;
  return true;
}

bool vesk_gpu_px_render(vesk_gpu_px *px, int32_t width, int32_t height,
                        const vesk_clear_color *clear) noexcept {
  if (px == nullptr || px->swap_chain == nullptr || width <= 0 || height <= 0)
    return false;
  std::lock_guard<std::recursive_mutex> hold(px->shared->gpu_lock);
  if (!d3d_ensure_sc_rtv(px->shared, px->swap_chain, &px->rtv, &px->rtv_width,
                         &px->rtv_height, width, height))
    return false;
  draw(px, px->rtv, width, height, clear);
  // Never waits for the vertical blank; the result says nothing useful.
  px->swap_chain->Present(0, 0);
  return true;
}

bool vesk_gpu_px_grab(vesk_gpu_px *px, int32_t width, int32_t height,
                      const vesk_clear_color *clear, uint8_t *out) noexcept {
  if (px == nullptr || out == nullptr || width <= 0 || height <= 0)
    return false;
  vesk_gpu_shared *sh = px->shared;
  std::lock_guard<std::recursive_mutex> hold(sh->gpu_lock);
  if (!d3d_grab_ensure(sh->device, &px->grab, width, height))
    return false;
  draw(px, px->grab.view, width, height, clear);
  return d3d_grab_readback(sh->context, &px->grab, width, height, out);
}

void vesk_gpu_px_destroy(vesk_gpu_px *px) noexcept {
  if (px == nullptr)
    return;
  {
    std::lock_guard<std::recursive_mutex> hold(px->shared->gpu_lock);
    d3d_grab_release(&px->grab);
    d3d_release(&px->srv);
    d3d_release(&px->texture);
    d3d_release(&px->rtv);
  }
  std::free(px);
}
