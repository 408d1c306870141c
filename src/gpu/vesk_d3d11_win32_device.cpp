// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide Direct3D 11 device (hardware, else WARP) with its
// immediate context, the DXGI factory of its adapter and, when the system
// has it, a DirectComposition device; and, per render thread, the swap
// chain of a surface window.  The globals are written once, inside the
// one-time set-up, and only read afterwards; nothing here is released
// while the process runs.

#include <windows.h>

#include <dcomp.h>

#include <cstdlib>
#include <iterator>
#include <mutex>

#include "core/vesk_failure.h"
#include "gpu/vesk_d3d11_win32.h"
#include "gpu/vesk_gpu.h"

namespace {

using dcomp_create_fn = HRESULT(WINAPI *)(IDXGIDevice *, REFIID, void **);

std::once_flag g_d3d_once;
ID3D11Device *g_d3d_dev = nullptr;
ID3D11DeviceContext *g_d3d_ctx = nullptr;
IDXGIFactory2 *g_dxgi_factory = nullptr;
IDCompositionDevice *g_dcomp_dev = nullptr;
// The adapter's description, UTF-8; and why the device could not be made.
char g_renderer[256];
vesk_failure_kept g_device_failure;

const D3D_FEATURE_LEVEL k_levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};

// Swap chains start at 2 x 2; the first frame sizes them.
constexpr UINT k_initial_side = 2;

// The composition objects that present a swap chain, kept until the
// render thread detaches it.  Guarded by g_visuals_lock.
struct visual_entry {
  IDXGISwapChain1 *swap_chain;
  IDCompositionTarget *target;
  IDCompositionVisual *visual;
  visual_entry *next;
};
std::mutex g_visuals_lock;
visual_entry *g_visuals = nullptr;

void note_hresult(const char *call, HRESULT hr) noexcept {
  vesk_failure_note("%s failed: HRESULT 0x%08lx", call, static_cast<unsigned long>(hr));
}

bool make_device(D3D_DRIVER_TYPE type) noexcept {
  ID3D11Device *dev = nullptr;
  ID3D11DeviceContext *ctx = nullptr;
  HRESULT hr = D3D11CreateDevice(nullptr, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 k_levels, static_cast<UINT>(std::size(k_levels)),
                                 D3D11_SDK_VERSION, &dev, nullptr, &ctx);
  if (SUCCEEDED(hr) && dev != nullptr && ctx != nullptr) {
    g_d3d_dev = dev;
    g_d3d_ctx = ctx;
    return true;
  }
  note_hresult(type == D3D_DRIVER_TYPE_WARP ? "D3D11CreateDevice (WARP)"
                                            : "D3D11CreateDevice (hardware)",
               hr);
  d3d_release(&ctx);
  d3d_release(&dev);
  return false;
}

void read_renderer(IDXGIAdapter *adapter) noexcept {
  DXGI_ADAPTER_DESC desc = {};
  if (SUCCEEDED(adapter->GetDesc(&desc)))
    WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, g_renderer,
                        static_cast<int>(sizeof g_renderer) - 1, nullptr, nullptr);
}

void init_device() noexcept {
  uint64_t failures = vesk_failure_count();
  if (!make_device(D3D_DRIVER_TYPE_HARDWARE) && !make_device(D3D_DRIVER_TYPE_WARP)) {
    vesk_failure_keep(&g_device_failure, failures);
    return;
  }
  // Every surface's render thread uses the one device.
  ID3D10Multithread *mt = nullptr;
  if (SUCCEEDED(g_d3d_dev->QueryInterface(__uuidof(ID3D10Multithread),
                                          reinterpret_cast<void **>(&mt)))) {
    mt->SetMultithreadProtected(TRUE);
    mt->Release();
  }
  IDXGIDevice *dxgi = nullptr;
  HRESULT hr = g_d3d_dev->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void **>(&dxgi));
  if (FAILED(hr)) {
    note_hresult("QueryInterface(IDXGIDevice)", hr);
    vesk_failure_keep(&g_device_failure, failures);
    return;
  }
  IDXGIAdapter *adapter = nullptr;
  hr = dxgi->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void **>(&adapter));
  if (SUCCEEDED(hr)) {
    read_renderer(adapter);
    hr = adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void **>(&g_dxgi_factory));
    if (FAILED(hr))
      g_dxgi_factory = nullptr;
    adapter->Release();
  }
  if (FAILED(hr)) {
    note_hresult("Finding the DXGI factory of the adapter", hr);
    vesk_failure_keep(&g_device_failure, failures);
  }
  // Optional: without it surfaces are opaque window swap chains.
  HMODULE dcomp = LoadLibraryA("dcomp.dll");
  if (dcomp != nullptr) {
    auto create = reinterpret_cast<dcomp_create_fn>(
        reinterpret_cast<void *>(GetProcAddress(dcomp, "DCompositionCreateDevice")));
    if (create != nullptr &&
        FAILED(create(dxgi, __uuidof(IDCompositionDevice),
                      reinterpret_cast<void **>(&g_dcomp_dev))))
      g_dcomp_dev = nullptr;
  }
  dxgi->Release();
}

DXGI_SWAP_CHAIN_DESC1 chain_desc(DXGI_ALPHA_MODE alpha, DXGI_SWAP_EFFECT effect,
                                 UINT buffers) noexcept {
  DXGI_SWAP_CHAIN_DESC1 d = {};
  d.Width = k_initial_side;
  d.Height = k_initial_side;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  d.BufferCount = buffers;
  d.Scaling = DXGI_SCALING_STRETCH;
  d.SwapEffect = effect;
  d.AlphaMode = alpha;
  return d;
}

// A premultiplied swap chain shown through a composition visual on the
// window; null (with nothing left behind) when any step fails.
IDXGISwapChain1 *composition_chain(HWND window) noexcept {
  const DXGI_SWAP_EFFECT effects[] = {DXGI_SWAP_EFFECT_FLIP_DISCARD,
                                      DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL};
  IDXGISwapChain1 *chain = nullptr;
  for (DXGI_SWAP_EFFECT effect : effects) {
    DXGI_SWAP_CHAIN_DESC1 d = chain_desc(DXGI_ALPHA_MODE_PREMULTIPLIED, effect, 2);
    if (SUCCEEDED(g_dxgi_factory->CreateSwapChainForComposition(g_d3d_dev, &d, nullptr,
                                                                &chain)) &&
        chain != nullptr)
      break;
    chain = nullptr;
  }
  if (chain == nullptr)
    return nullptr;
  IDCompositionTarget *target = nullptr;
  IDCompositionVisual *visual = nullptr;
  auto *entry = static_cast<visual_entry *>(std::calloc(1, sizeof(visual_entry)));
  bool ok = entry != nullptr &&
            SUCCEEDED(g_dcomp_dev->CreateTargetForHwnd(window, TRUE, &target)) &&
            target != nullptr && SUCCEEDED(g_dcomp_dev->CreateVisual(&visual)) &&
            visual != nullptr && SUCCEEDED(visual->SetContent(chain)) &&
            SUCCEEDED(target->SetRoot(visual)) && SUCCEEDED(g_dcomp_dev->Commit());
  if (!ok) {
    std::free(entry);
    d3d_release(&visual);
    d3d_release(&target);
    d3d_release(&chain);
    return nullptr;
  }
  *entry = {chain, target, visual, nullptr};
  std::lock_guard<std::mutex> hold(g_visuals_lock);
  entry->next = g_visuals;
  g_visuals = entry;
  return chain;
}

IDXGISwapChain1 *window_chain(HWND window) noexcept {
  struct attempt {
    DXGI_SWAP_EFFECT effect;
    UINT buffers;
  };
  const attempt hwnd_effects[] = {{DXGI_SWAP_EFFECT_FLIP_DISCARD, 2},
                                  {DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, 2},
                                  {DXGI_SWAP_EFFECT_DISCARD, 1}};
  HRESULT hr = E_FAIL;
  for (const attempt &a : hwnd_effects) {
    DXGI_SWAP_CHAIN_DESC1 d = chain_desc(DXGI_ALPHA_MODE_UNSPECIFIED, a.effect, a.buffers);
    IDXGISwapChain1 *chain = nullptr;
    hr = g_dxgi_factory->CreateSwapChainForHwnd(g_d3d_dev, window, &d, nullptr, nullptr, &chain);
    if (SUCCEEDED(hr) && chain != nullptr)
      return chain;
  }
  note_hresult("CreateSwapChainForHwnd", hr);
  return nullptr;
}

// Unhook and release the composition objects of `chain`, if it has any.
void release_visual(IDXGISwapChain1 *chain) noexcept {
  visual_entry *found = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_visuals_lock);
    for (visual_entry **at = &g_visuals; *at != nullptr; at = &(*at)->next) {
      if ((*at)->swap_chain == chain) {
        found = *at;
        *at = found->next;
        break;
      }
    }
  }
  if (found == nullptr)
    return;
  found->target->SetRoot(nullptr);
  g_dcomp_dev->Commit();
  found->target->Release();
  found->visual->SetContent(nullptr);
  found->visual->Release();
  std::free(found);
}

} // namespace

ID3D11Device *d3d_device() noexcept { return g_d3d_dev; }
ID3D11DeviceContext *d3d_context() noexcept { return g_d3d_ctx; }
IDXGIFactory2 *d3d_factory() noexcept { return g_dxgi_factory; }

bool d3d_composition_available() noexcept {
  vesk_gpu_device_init(nullptr);
  return g_dcomp_dev != nullptr;
}

bool vesk_gpu_device_init(const vesk_gpu_display *) noexcept {
  std::call_once(g_d3d_once, init_device);
  if (g_d3d_dev != nullptr && g_d3d_ctx != nullptr && g_dxgi_factory != nullptr)
    return true;
  vesk_failure_repeat(&g_device_failure);
  return false;
}

const char *vesk_gpu_renderer() noexcept {
  return g_renderer[0] != '\0' ? g_renderer : nullptr;
}

// Direct3D needs no window system to draw off-screen.
bool vesk_gpu_device_init_headless() noexcept { return vesk_gpu_device_init(nullptr); }

bool vesk_gpu_thread_attach(const vesk_gpu_window *window, vesk_gpu_context *out) noexcept {
  if (out == nullptr || !vesk_gpu_device_init(nullptr))
    return false;
  IDXGISwapChain1 *chain = nullptr;
  bool composited = false;
  auto hwnd = window != nullptr ? static_cast<HWND>(window->native) : nullptr;
  if (hwnd != nullptr) {
    if (g_dcomp_dev != nullptr) {
      chain = composition_chain(hwnd);
      composited = chain != nullptr;
    }
    if (chain == nullptr)
      chain = window_chain(hwnd);
    if (chain == nullptr)
      return false;
  }
  *out = {};
  out->kind = VESK_GPU_D3D11;
  out->device = g_d3d_dev;
  out->context = g_d3d_ctx;
  out->swap_chain = chain;
  out->composited = composited ? 1 : 0;
  return true;
}

void vesk_gpu_thread_detach(vesk_gpu_context *ctx) noexcept {
  if (ctx == nullptr)
    return;
  auto *chain = static_cast<IDXGISwapChain1 *>(ctx->swap_chain);
  if (chain != nullptr) {
    if (ctx->composited != 0)
      release_visual(chain);
    chain->Release();
  }
  *ctx = {};
}
