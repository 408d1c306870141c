// SPDX-License-Identifier: GPL-3.0-or-later
// The Direct3D 11 backend's shared records and helpers: the process-wide
// device (vesk_d3d11_win32_device.cpp), the state both pipelines draw
// with and their small operations (vesk_d3d11_win32_shared.cpp), and the
// HLSL program texts (vesk_d3d11_win32_programs.cpp).  Nothing outside the
// Windows backend includes this file.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <mutex>

#include "core/vesk_dispatch.h"
#include "gpu/vesk_hlsl_win32.h"

// The process-wide device, immediate context and swap-chain factory;
// null until vesk_gpu_device_init succeeded.
ID3D11Device *d3d_device() noexcept;
ID3D11DeviceContext *d3d_context() noexcept;
IDXGIFactory2 *d3d_factory() noexcept;
// The system has DirectComposition, so surfaces can be transparent.
bool d3d_composition_available() noexcept;

// Off-screen target and staging texture of a pipeline that reads back.
struct vesk_gpu_grab {
  ID3D11Texture2D *texture;
  ID3D11RenderTargetView *view;
  ID3D11Texture2D *staging;
  int32_t width, height; // 0 while empty
};

// Everything both pipelines share on the one device, built once.
// `gpu_lock` is held around every use of `context`; it is re-entrant, so a
// frame that holds it may upload into the atlas.
struct vesk_gpu_shared {
  ID3D11Device *device;
  ID3D11DeviceContext *context;
  std::recursive_mutex gpu_lock;
  ID3D11BlendState *blend;
  ID3D11RasterizerState *raster;
  ID3D11SamplerState *sampler;
  ID3D11VertexShader *px_vs, *d2_vs, *img_vs, *lbl_vs;
  ID3D11PixelShader *px_ps, *d2_ps, *img_ps, *lbl_ps;
  ID3D11Buffer *cb_d2;  // D2Uniforms, 16 bytes
  ID3D11Buffer *cb_img; // ImgUniforms, 64 bytes
  ID3D11Buffer *cb_lbl; // LblUniforms, 16 bytes
  bool ready;
};

// The shared state, built on first use; null when the shader compiler is
// missing or anything fails to build (nothing is kept; the next call
// tries again).
vesk_gpu_shared *d3d_get_shared(ID3D11Device *device,
                                ID3D11DeviceContext *context) noexcept;
// D3DCompile from d3dcompiler_47.dll, else d3dcompiler_43.dll; null when
// neither has it.  The library stays loaded.
bool d3d_compiler_available() noexcept;
ID3D11VertexShader *d3d_compile_vs(ID3D11Device *device, const char *source,
                                   size_t length, const char *entry) noexcept;
ID3D11PixelShader *d3d_compile_ps(ID3D11Device *device, const char *source,
                                  size_t length, const char *entry) noexcept;
// A dynamic constant buffer of `size` bytes rounded up to 16.
ID3D11Buffer *d3d_make_cbuffer(ID3D11Device *device, uint32_t size) noexcept;

// The rest expect the caller to hold gpu_lock.

// Keep `*view` on the swap chain's back buffer at width x height,
// resizing the buffers when the recorded size differs.
bool d3d_ensure_sc_rtv(vesk_gpu_shared *sh, IDXGISwapChain1 *swap_chain,
                       ID3D11RenderTargetView **view, int32_t *view_width,
                       int32_t *view_height, int32_t width,
                       int32_t height) noexcept;
// Bind the target, states and a full viewport; strip topology; clear to
// the clear colour premultiplied by its alpha.
void d3d_setup_pass(vesk_gpu_shared *sh, ID3D11RenderTargetView *view,
                    int32_t width, int32_t height,
                    const vesk_clear_color *clear) noexcept;
// Capacity in float4 rows a row buffer grows to: 256 at first, doubling.
uint64_t d3d_row_capacity(uint64_t capacity, uint64_t needed) noexcept;
// A dynamic Buffer<float4> of at least `needed` rows and its view.
bool d3d_ensure_rows(ID3D11Device *device, ID3D11Buffer **buffer,
                     ID3D11ShaderResourceView **view, uint64_t *capacity,
                     uint64_t needed) noexcept;
// Write a dynamic buffer whole (discarding its old content).
void d3d_upload_dynamic(ID3D11DeviceContext *context, ID3D11Buffer *buffer,
                        const void *data, size_t length) noexcept;
// A one-level, single-sample 2D texture description.
D3D11_TEXTURE2D_DESC d3d_texture_desc(DXGI_FORMAT format, int32_t width, int32_t height,
                                      D3D11_USAGE usage, UINT bind) noexcept;
// A texture with its view, from tightly packed rows (null: no initial
// data); false with nothing made.
bool d3d_make_texture(ID3D11Device *device, DXGI_FORMAT format, int32_t width, int32_t height,
                      UINT texel_bytes, D3D11_USAGE usage, const void *pixels,
                      ID3D11Texture2D **texture, ID3D11ShaderResourceView **view) noexcept;
bool d3d_grab_ensure(ID3D11Device *device, vesk_gpu_grab *grab, int32_t width,
                     int32_t height) noexcept;
// Copy width x height RGBA rows, packed, into `out`.
bool d3d_grab_readback(ID3D11DeviceContext *context, vesk_gpu_grab *grab,
                       int32_t width, int32_t height, uint8_t *out) noexcept;
void d3d_grab_release(vesk_gpu_grab *grab) noexcept;

// Release a COM object and clear the pointer.
template <typename T> void d3d_release(T **object) noexcept {
  if (*object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}
