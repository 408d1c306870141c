// SPDX-License-Identifier: GPL-3.0-or-later
// Images on Windows through WIC: files decoded (the first frame, scaled
// down with Fant interpolation when a side exceeds 2048, converted to
// straight RGBA), and snapshots encoded as PNG files in memory.  Both run
// under vesk_media_lock() with the factory of vesk_text_win32.cpp.

#include <windows.h>

#include <wincodec.h>

#include <cstdlib>
#include <cstring>

#include "host/vesk_win32.h"
#include "text/vesk_text_win32.h"

namespace {

constexpr int32_t k_max_side = 2048;
constexpr UINT k_guard_side = 4096;

// Decode into a malloc'd RGBA buffer; false with nothing allocated.
bool decode_locked(IWICImagingFactory *wic, const wchar_t *path, uint8_t **pixels,
                   UINT *width, UINT *height) noexcept {
  IWICBitmapDecoder *decoder = nullptr;
  if (FAILED(wic->CreateDecoderFromFilename(path, nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnDemand, &decoder)) ||
      decoder == nullptr)
    return false;
  IWICBitmapFrameDecode *frame = nullptr;
  HRESULT hr = decoder->GetFrame(0, &frame);
  decoder->Release();
  if (FAILED(hr) || frame == nullptr)
    return false;
  UINT w = 0, h = 0;
  IWICBitmapSource *source = frame;
  IWICBitmapScaler *scaler = nullptr;
  IWICFormatConverter *converter = nullptr;
  uint8_t *buffer = nullptr;
  bool ok = SUCCEEDED(frame->GetSize(&w, &h)) && w > 0 && h > 0;
  if (ok && (w > k_max_side || h > k_max_side)) {
    int32_t fw = 0, fh = 0;
    vesk_image_fit_bounds(static_cast<int32_t>(w), static_cast<int32_t>(h), k_max_side, &fw,
                          &fh);
    ok = SUCCEEDED(wic->CreateBitmapScaler(&scaler)) &&
         SUCCEEDED(scaler->Initialize(frame, static_cast<UINT>(fw), static_cast<UINT>(fh),
                                      WICBitmapInterpolationModeFant));
    source = scaler;
    w = static_cast<UINT>(fw);
    h = static_cast<UINT>(fh);
  }
  ok = ok && w >= 1 && w <= k_guard_side && h >= 1 && h <= k_guard_side &&
       SUCCEEDED(wic->CreateFormatConverter(&converter)) &&
       SUCCEEDED(converter->Initialize(source, GUID_WICPixelFormat32bppRGBA,
                                       WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom));
  if (ok) {
    const UINT stride = w * 4;
    buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(stride) * h));
    ok = buffer != nullptr &&
         SUCCEEDED(converter->CopyPixels(nullptr, stride, stride * h, buffer));
    if (!ok) {
      std::free(buffer);
      buffer = nullptr;
    }
  }
  if (converter != nullptr)
    converter->Release();
  if (scaler != nullptr)
    scaler->Release();
  frame->Release();
  if (!ok)
    return false;
  *pixels = buffer;
  *width = w;
  *height = h;
  return true;
}

// The encoded bytes of `stream`, a memory stream, as a malloc'd copy.
uint8_t *copy_stream(IStream *stream, uint64_t *size) noexcept {
  HGLOBAL memory = nullptr;
  STATSTG stat = {};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
      FAILED(GetHGlobalFromStream(stream, &memory)) || stat.cbSize.QuadPart == 0)
    return nullptr;
  const size_t length = static_cast<size_t>(stat.cbSize.QuadPart);
  auto *bytes = static_cast<uint8_t *>(std::malloc(length));
  const void *locked = bytes != nullptr ? GlobalLock(memory) : nullptr;
  if (locked == nullptr) {
    std::free(bytes);
    return nullptr;
  }
  std::memcpy(bytes, locked, length);
  GlobalUnlock(memory);
  *size = length;
  return bytes;
}

// One PNG frame of BGRA pixels into `stream`.  The encoder is asked for
// straight BGRA, which its PNG writer takes as it is; any other answer
// fails rather than convert.
bool encode_locked(IWICImagingFactory *wic, IStream *stream, uint8_t *bgra, UINT width,
                   UINT height) noexcept {
  IWICBitmapEncoder *encoder = nullptr;
  IWICBitmapFrameEncode *frame = nullptr;
  IPropertyBag2 *options = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  const UINT stride = width * 4;
  bool ok = SUCCEEDED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, &options)) &&
            SUCCEEDED(frame->Initialize(options)) &&
            SUCCEEDED(frame->SetSize(width, height)) &&
            SUCCEEDED(frame->SetPixelFormat(&format)) &&
            IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
            SUCCEEDED(frame->WritePixels(height, stride, stride * height, bgra)) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  if (options != nullptr)
    options->Release();
  if (frame != nullptr)
    frame->Release();
  if (encoder != nullptr)
    encoder->Release();
  return ok;
}

} // namespace

uint8_t *vesk_image_encode_png(const uint8_t *rgba, int32_t width, int32_t height,
                               uint64_t *size) noexcept {
  if (rgba == nullptr || size == nullptr || width < 1 || height < 1 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > UINT32_MAX)
    return nullptr;
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  auto *bgra = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(count) * 4));
  IStream *stream = nullptr;
  if (bgra == nullptr || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
    std::free(bgra);
    return nullptr;
  }
  std::memcpy(bgra, rgba, static_cast<size_t>(count) * 4);
  vesk_rgba_normalize(bgra, count, true, false);
  bool ok = false;
  {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    w32_media *media = w32_media_ensure_locked();
    ok = media->wic_factory != nullptr &&
         encode_locked(media->wic_factory, stream, bgra, static_cast<UINT>(width),
                       static_cast<UINT>(height));
  }
  std::free(bgra);
  uint8_t *bytes = ok ? copy_stream(stream, size) : nullptr;
  stream->Release();
  return bytes;
}

bool vesk_image_load_file(const char *path, uint8_t **pixels, int32_t *width,
                          int32_t *height) noexcept {
  if (path == nullptr || path[0] == '\0' || pixels == nullptr || width == nullptr ||
      height == nullptr)
    return false;
  wchar_t *wide = w32_utf8_to_wide_alloc(path, nullptr);
  if (wide == nullptr)
    return false;
  uint8_t *buffer = nullptr;
  UINT w = 0, h = 0;
  bool ok = false;
  {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    w32_media *media = w32_media_ensure_locked();
    ok = media->wic_factory != nullptr &&
         decode_locked(media->wic_factory, wide, &buffer, &w, &h);
  }
  std::free(wide);
  if (!ok)
    return false;
  *pixels = buffer;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}
