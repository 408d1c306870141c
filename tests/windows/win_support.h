// SPDX-License-Identifier: GPL-3.0-or-later
// What the Windows tests share: top-level windows standing in for Emacs's
// frames, a message pump, a scratch folder, image files written through
// WIC, and the GPU set-up.  Header-only: each test file is its own
// translation unit.
#pragma once

#include <windows.h>

#include <wincodec.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/vesk_d3d11_win32.h"
#include "gpu/vesk_gpu.h"

namespace {

const wchar_t k_frame_class[] = L"VeskTestFrame";

inline void register_frame_class() {
  static bool done = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = k_frame_class;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)done;
}

// A top-level window of this process with a client area of width x height
// (borderless, so no minimum size applies).
inline HWND make_frame(int width, int height, const wchar_t *title = L"frame",
                       bool visible = true, const wchar_t *cls = k_frame_class) {
  register_frame_class();
  HWND w = CreateWindowExW(0, cls, title, WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (w != nullptr && visible)
    ShowWindow(w, SW_SHOWNOACTIVATE);
  return w;
}

inline void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

struct gpu_setup {
  bool device; // the device, context and factory exist
  bool shared; // the shared state was built from the real programs
};

// The device and the shared state, built once for the whole run.
inline const gpu_setup &gpu() {
  static gpu_setup s = [] {
    gpu_setup g = {};
    g.device = vesk_gpu_device_init(nullptr);
    g.shared = g.device && d3d_get_shared(d3d_device(), d3d_context()) != nullptr;
    return g;
  }();
  return s;
}

// A fresh folder under the process's temporary folder.
inline std::wstring scratch_dir() {
  static std::wstring dir = [] {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring d = std::wstring(base) + L"vesk-tests-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
  }();
  return dir;
}

inline std::string to_utf8(const std::wstring &w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// Write width x height straight RGBA pixels as a PNG or JPEG file with WIC.
inline bool write_image(const std::wstring &path, const GUID &container, uint32_t width,
                        uint32_t height, const std::vector<uint8_t> &rgba) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory *f = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void **>(&f))))
    return false;
  IWICStream *stream = nullptr;
  IWICBitmapEncoder *enc = nullptr;
  IWICBitmapFrameEncode *frame = nullptr;
  IWICBitmap *bitmap = nullptr;
  bool jpeg = IsEqualGUID(container, GUID_ContainerFormatJpeg);
  WICPixelFormatGUID fmt = jpeg ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat32bppRGBA;
  bool ok =
      SUCCEEDED(f->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppRGBA,
                                          width * 4, width * height * 4,
                                          const_cast<BYTE *>(rgba.data()), &bitmap)) &&
      SUCCEEDED(f->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
      SUCCEEDED(f->CreateEncoder(container, nullptr, &enc)) &&
      SUCCEEDED(enc->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(enc->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
      SUCCEEDED(frame->SetSize(width, height)) && SUCCEEDED(frame->SetPixelFormat(&fmt));
  if (ok) {
    IWICFormatConverter *conv = nullptr;
    ok = SUCCEEDED(f->CreateFormatConverter(&conv)) &&
         SUCCEEDED(conv->Initialize(bitmap, fmt, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom)) &&
         SUCCEEDED(frame->WriteSource(conv, nullptr)) && SUCCEEDED(frame->Commit()) &&
         SUCCEEDED(enc->Commit());
    if (conv != nullptr)
      conv->Release();
  }
  if (frame != nullptr)
    frame->Release();
  if (enc != nullptr)
    enc->Release();
  if (stream != nullptr)
    stream->Release();
  if (bitmap != nullptr)
    bitmap->Release();
  f->Release();
  return ok;
}

} // namespace
