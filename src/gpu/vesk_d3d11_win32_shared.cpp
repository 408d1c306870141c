// SPDX-License-Identifier: GPL-3.0-or-later
// What both Direct3D 11 pipelines share: the one-time build of programs
// (compiled from HLSL text at run time), states and constant buffers, and
// the small operations on swap-chain targets, passes, row buffers and
// read-back.  Building runs under g_d3d_sh_mu; everything else expects
// the caller to hold the shared gpu_lock.

#include <windows.h>

#include <d3dcompiler.h>

#include <cfloat>
#include <cstring>
#include <new>

#include "core/vesk_failure.h"
#include "gpu/vesk_d3d11_win32.h"

namespace {

std::mutex g_d3d_sh_mu; // guards building g_d3d_sh
alignas(vesk_gpu_shared) unsigned char g_d3d_sh_storage[sizeof(vesk_gpu_shared)];
vesk_gpu_shared *g_d3d_sh = nullptr;
pD3DCompile g_d3d_compile = nullptr;
HMODULE g_d3dcompiler_dll = nullptr;

constexpr uint64_t k_first_rows = 256;
constexpr UINT k_row_bytes = 16; // one float4

ID3DBlob *compile(const char *source, size_t length, const char *entry,
                  const char *target) noexcept {
  if (g_d3d_compile == nullptr || source == nullptr)
    return nullptr;
  ID3DBlob *code = nullptr;
  ID3DBlob *errors = nullptr;
  HRESULT hr = g_d3d_compile(source, length, "vesk.hlsl", nullptr, nullptr, entry, target,
                             0, 0, &code, &errors);
  if (FAILED(hr)) {
    // The compiler's log, cut to a sane length.
    int log_length = errors != nullptr ? static_cast<int>(errors->GetBufferSize()) : 0;
    vesk_failure_note("D3DCompile of %s (%s) failed: HRESULT 0x%08lx: %.*s", entry, target,
                      static_cast<unsigned long>(hr), log_length < 600 ? log_length : 600,
                      errors != nullptr ? static_cast<const char *>(errors->GetBufferPointer())
                                        : "");
    d3d_release(&code);
  }
  d3d_release(&errors);
  return code;
}

void release_objects(vesk_gpu_shared *s) noexcept {
  d3d_release(&s->blend);
  d3d_release(&s->raster);
  d3d_release(&s->sampler);
  d3d_release(&s->px_vs);
  d3d_release(&s->d2_vs);
  d3d_release(&s->img_vs);
  d3d_release(&s->lbl_vs);
  d3d_release(&s->px_ps);
  d3d_release(&s->d2_ps);
  d3d_release(&s->img_ps);
  d3d_release(&s->lbl_ps);
  d3d_release(&s->cb_d2);
  d3d_release(&s->cb_img);
  d3d_release(&s->cb_lbl);
}

// Straight alpha on colour, one-plus-inverse on alpha: straight-alpha
// fragments land premultiplied in the target.
ID3D11BlendState *make_blend(ID3D11Device *device) noexcept {
  D3D11_BLEND_DESC d = {};
  D3D11_RENDER_TARGET_BLEND_DESC &rt = d.RenderTarget[0];
  rt.BlendEnable = TRUE;
  rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  ID3D11BlendState *state = nullptr;
  return SUCCEEDED(device->CreateBlendState(&d, &state)) ? state : nullptr;
}

ID3D11RasterizerState *make_raster(ID3D11Device *device) noexcept {
  D3D11_RASTERIZER_DESC d = {};
  d.FillMode = D3D11_FILL_SOLID;
  d.CullMode = D3D11_CULL_NONE;
  d.DepthClipEnable = TRUE;
  ID3D11RasterizerState *state = nullptr;
  return SUCCEEDED(device->CreateRasterizerState(&d, &state)) ? state : nullptr;
}

ID3D11SamplerState *make_sampler(ID3D11Device *device) noexcept {
  D3D11_SAMPLER_DESC d = {};
  d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  d.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  d.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  d.MaxLOD = FLT_MAX;
  ID3D11SamplerState *state = nullptr;
  return SUCCEEDED(device->CreateSamplerState(&d, &state)) ? state : nullptr;
}

void compile_pair(ID3D11Device *device, const d3d_program_text &p,
                  ID3D11VertexShader **vs, ID3D11PixelShader **ps) noexcept {
  *vs = d3d_compile_vs(device, p.source, p.length, p.vs_entry);
  *ps = d3d_compile_ps(device, p.source, p.length, p.ps_entry);
}

} // namespace

bool d3d_compiler_available() noexcept {
  std::lock_guard<std::mutex> hold(g_d3d_sh_mu);
  if (g_d3d_compile == nullptr) {
    if (g_d3dcompiler_dll == nullptr)
      g_d3dcompiler_dll = LoadLibraryA("d3dcompiler_47.dll");
    if (g_d3dcompiler_dll == nullptr)
      g_d3dcompiler_dll = LoadLibraryA("d3dcompiler_43.dll");
    if (g_d3dcompiler_dll != nullptr)
      g_d3d_compile = reinterpret_cast<pD3DCompile>(
          reinterpret_cast<void *>(GetProcAddress(g_d3dcompiler_dll, "D3DCompile")));
    if (g_d3d_compile == nullptr)
      vesk_failure_note("No HLSL compiler: neither d3dcompiler_47.dll nor "
                        "d3dcompiler_43.dll offers D3DCompile");
  }
  return g_d3d_compile != nullptr;
}

ID3D11VertexShader *d3d_compile_vs(ID3D11Device *device, const char *source,
                                   size_t length, const char *entry) noexcept {
  ID3DBlob *code = compile(source, length, entry, "vs_5_0");
  if (code == nullptr)
    return nullptr;
  ID3D11VertexShader *shader = nullptr;
  if (FAILED(device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(),
                                        nullptr, &shader)))
    shader = nullptr;
  code->Release();
  return shader;
}

ID3D11PixelShader *d3d_compile_ps(ID3D11Device *device, const char *source,
                                  size_t length, const char *entry) noexcept {
  ID3DBlob *code = compile(source, length, entry, "ps_5_0");
  if (code == nullptr)
    return nullptr;
  ID3D11PixelShader *shader = nullptr;
  if (FAILED(device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(),
                                       nullptr, &shader)))
    shader = nullptr;
  code->Release();
  return shader;
}

ID3D11Buffer *d3d_make_cbuffer(ID3D11Device *device, uint32_t size) noexcept {
  D3D11_BUFFER_DESC d = {};
  d.ByteWidth = (size + 15) / 16 * 16;
  d.Usage = D3D11_USAGE_DYNAMIC;
  d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer *buffer = nullptr;
  return SUCCEEDED(device->CreateBuffer(&d, nullptr, &buffer)) ? buffer : nullptr;
}

vesk_gpu_shared *d3d_get_shared(ID3D11Device *device,
                                ID3D11DeviceContext *context) noexcept {
  if (device == nullptr || context == nullptr || !d3d_compiler_available())
    return nullptr;
  std::lock_guard<std::mutex> hold(g_d3d_sh_mu);
  if (g_d3d_sh != nullptr)
    return g_d3d_sh->device == device ? g_d3d_sh : nullptr;
  vesk_gpu_shared s = {};
  s.blend = make_blend(device);
  s.raster = make_raster(device);
  s.sampler = make_sampler(device);
  compile_pair(device, k_hlsl_px, &s.px_vs, &s.px_ps);
  compile_pair(device, k_hlsl_d2, &s.d2_vs, &s.d2_ps);
  compile_pair(device, k_hlsl_img, &s.img_vs, &s.img_ps);
  compile_pair(device, k_hlsl_lbl, &s.lbl_vs, &s.lbl_ps);
  s.cb_d2 = d3d_make_cbuffer(device, 16);
  s.cb_img = d3d_make_cbuffer(device, 64);
  s.cb_lbl = d3d_make_cbuffer(device, 16);
  bool complete = s.blend && s.raster && s.sampler && s.px_vs && s.d2_vs && s.img_vs &&
                  s.lbl_vs && s.px_ps && s.d2_ps && s.img_ps && s.lbl_ps && s.cb_d2 &&
                  s.cb_img && s.cb_lbl;
  if (!complete) {
    release_objects(&s);
    return nullptr;
  }
  // Never destroyed: render threads may still draw while the process ends.
  auto *sh = new (g_d3d_sh_storage) vesk_gpu_shared();
  sh->device = device;
  sh->context = context;
  sh->blend = s.blend;
  sh->raster = s.raster;
  sh->sampler = s.sampler;
  sh->px_vs = s.px_vs;
  sh->d2_vs = s.d2_vs;
  sh->img_vs = s.img_vs;
  sh->lbl_vs = s.lbl_vs;
  sh->px_ps = s.px_ps;
  sh->d2_ps = s.d2_ps;
  sh->img_ps = s.img_ps;
  sh->lbl_ps = s.lbl_ps;
  sh->cb_d2 = s.cb_d2;
  sh->cb_img = s.cb_img;
  sh->cb_lbl = s.cb_lbl;
  sh->ready = true;
  g_d3d_sh = sh;
  return sh;
}

bool d3d_ensure_sc_rtv(vesk_gpu_shared *sh, IDXGISwapChain1 *swap_chain,
                       ID3D11RenderTargetView **view, int32_t *view_width,
                       int32_t *view_height, int32_t width,
                       int32_t height) noexcept {
  if (*view != nullptr && *view_width == width && *view_height == height)
    return true;
  d3d_release(view);
  // The buffers cannot resize while any view of them is bound.
  sh->context->OMSetRenderTargets(0, nullptr, nullptr);
  sh->context->Flush();
  if (FAILED(swap_chain->ResizeBuffers(0, static_cast<UINT>(width),
                                       static_cast<UINT>(height), DXGI_FORMAT_UNKNOWN, 0)))
    return false;
  ID3D11Texture2D *back = nullptr;
  if (FAILED(swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                   reinterpret_cast<void **>(&back))) ||
      back == nullptr)
    return false;
  HRESULT hr = sh->device->CreateRenderTargetView(back, nullptr, view);
  back->Release();
  if (FAILED(hr) || *view == nullptr) {
    *view = nullptr;
    *view_width = 0;
    *view_height = 0;
    return false;
  }
  *view_width = width;
  *view_height = height;
  return true;
}

void d3d_setup_pass(vesk_gpu_shared *sh, ID3D11RenderTargetView *view,
                    int32_t width, int32_t height,
                    const vesk_clear_color *clear) noexcept {
  ID3D11DeviceContext *c = sh->context;
  c->OMSetRenderTargets(1, &view, nullptr);
  const float factor[4] = {0, 0, 0, 0};
  c->OMSetBlendState(sh->blend, factor, 0xffffffffu);
  c->RSSetState(sh->raster);
  D3D11_VIEWPORT vp = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  c->RSSetViewports(1, &vp);
  c->IASetInputLayout(nullptr);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  const float a = clear != nullptr ? clear->a : 0;
  const float colour[4] = {clear != nullptr ? clear->r * a : 0,
                           clear != nullptr ? clear->g * a : 0,
                           clear != nullptr ? clear->b * a : 0, a};
  c->ClearRenderTargetView(view, colour);
}

uint64_t d3d_row_capacity(uint64_t capacity, uint64_t needed) noexcept {
  uint64_t n = capacity == 0 ? k_first_rows : capacity * 2;
  while (n < needed)
    n *= 2;
  return n;
}

bool d3d_ensure_rows(ID3D11Device *device, ID3D11Buffer **buffer,
                     ID3D11ShaderResourceView **view, uint64_t *capacity,
                     uint64_t needed) noexcept {
  if (*buffer != nullptr && *view != nullptr && *capacity >= needed)
    return true;
  uint64_t rows = d3d_row_capacity(*capacity, needed);
  d3d_release(view);
  d3d_release(buffer);
  *capacity = 0;
  if (rows > UINT32_MAX / k_row_bytes)
    return false;
  D3D11_BUFFER_DESC d = {};
  d.ByteWidth = static_cast<UINT>(rows) * k_row_bytes;
  d.Usage = D3D11_USAGE_DYNAMIC;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  if (FAILED(device->CreateBuffer(&d, nullptr, buffer)) || *buffer == nullptr) {
    *buffer = nullptr;
    return false;
  }
  // Rows are read as Buffer<float4>, the typed view of the same memory.
  D3D11_SHADER_RESOURCE_VIEW_DESC v = {};
  v.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  v.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
  v.Buffer.FirstElement = 0;
  v.Buffer.NumElements = static_cast<UINT>(rows);
  if (FAILED(device->CreateShaderResourceView(*buffer, &v, view)) || *view == nullptr) {
    *view = nullptr;
    d3d_release(buffer);
    return false;
  }
  *capacity = rows;
  return true;
}

void d3d_upload_dynamic(ID3D11DeviceContext *context, ID3D11Buffer *buffer,
                        const void *data, size_t length) noexcept {
  D3D11_MAPPED_SUBRESOURCE m;
  if (buffer == nullptr || FAILED(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m)))
    return;
  std::memcpy(m.pData, data, length);
  context->Unmap(buffer, 0);
}

D3D11_TEXTURE2D_DESC d3d_texture_desc(DXGI_FORMAT format, int32_t width, int32_t height,
                                      D3D11_USAGE usage, UINT bind) noexcept {
  D3D11_TEXTURE2D_DESC d = {};
  d.Width = static_cast<UINT>(width);
  d.Height = static_cast<UINT>(height);
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Usage = usage;
  d.BindFlags = bind;
  return d;
}

bool d3d_make_texture(ID3D11Device *device, DXGI_FORMAT format, int32_t width, int32_t height,
                  UINT texel_bytes, D3D11_USAGE usage, const void *pixels,
                  ID3D11Texture2D **texture, ID3D11ShaderResourceView **view) noexcept {
  D3D11_TEXTURE2D_DESC d =
      d3d_texture_desc(format, width, height, usage, D3D11_BIND_SHADER_RESOURCE);
  D3D11_SUBRESOURCE_DATA init = {pixels, static_cast<UINT>(width) * texel_bytes, 0};
  if (FAILED(device->CreateTexture2D(&d, pixels != nullptr ? &init : nullptr, texture)) ||
      *texture == nullptr) {
    *texture = nullptr;
    return false;
  }
  if (FAILED(device->CreateShaderResourceView(*texture, nullptr, view)) || *view == nullptr) {
    *view = nullptr;
    d3d_release(texture);
    return false;
  }
  return true;
}

bool d3d_grab_ensure(ID3D11Device *device, vesk_gpu_grab *grab, int32_t width,
                     int32_t height) noexcept {
  if (grab->view != nullptr && grab->width == width && grab->height == height)
    return true;
  d3d_grab_release(grab);
  // RGBA in memory order, so a read-back needs no swizzle whatever the
  // swap chain's format.
  D3D11_TEXTURE2D_DESC d = d3d_texture_desc(DXGI_FORMAT_R8G8B8A8_UNORM, width, height,
                                            D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  bool ok = SUCCEEDED(device->CreateTexture2D(&d, nullptr, &grab->texture)) &&
            grab->texture != nullptr &&
            SUCCEEDED(device->CreateRenderTargetView(grab->texture, nullptr, &grab->view)) &&
            grab->view != nullptr;
  if (ok) {
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ok = SUCCEEDED(device->CreateTexture2D(&d, nullptr, &grab->staging)) &&
         grab->staging != nullptr;
  }
  if (!ok) {
    d3d_grab_release(grab);
    return false;
  }
  grab->width = width;
  grab->height = height;
  return true;
}

bool d3d_grab_readback(ID3D11DeviceContext *context, vesk_gpu_grab *grab,
                       int32_t width, int32_t height, uint8_t *out) noexcept {
  if (grab->texture == nullptr || grab->staging == nullptr || out == nullptr)
    return false;
  context->CopyResource(grab->staging, grab->texture);
  D3D11_MAPPED_SUBRESOURCE m;
  if (FAILED(context->Map(grab->staging, 0, D3D11_MAP_READ, 0, &m)))
    return false;
  const size_t row = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; y++)
    std::memcpy(out + row * static_cast<size_t>(y),
                static_cast<const uint8_t *>(m.pData) + static_cast<size_t>(m.RowPitch) * y,
                row);
  context->Unmap(grab->staging, 0);
  return true;
}

void d3d_grab_release(vesk_gpu_grab *grab) noexcept {
  d3d_release(&grab->view);
  d3d_release(&grab->texture);
  d3d_release(&grab->staging);
  grab->width = 0;
  grab->height = 0;
}
