// SPDX-License-Identifier: GPL-3.0-or-later
// Text on Windows: one line laid out with DirectWrite, measured, or drawn
// with Direct2D into a WIC bitmap and handed back as a white coverage mask
// or straight-alpha colour pixels.  Also the one-time set-up of the three
// factories, which image loading (vesk_text_win32_image.cpp) shares.
// Every operation runs under vesk_media_lock(); the factories live as long
// as the process.

#include <windows.h>

#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host/vesk_win32.h"
#include "text/vesk_text.h"
#include "text/vesk_text_win32.h"

namespace {

using dwrite_create_fn = HRESULT(WINAPI *)(DWRITE_FACTORY_TYPE, REFIID, IUnknown **);
using d2d_create_fn = HRESULT(WINAPI *)(D2D1_FACTORY_TYPE, REFIID,
                                        const D2D1_FACTORY_OPTIONS *, void **);

w32_media g_w32 = {};

constexpr int32_t k_max_entries = 8;
constexpr float k_min_text_size = 4.0F;
constexpr float k_baseline_share = 0.8F;
constexpr float k_layout_max_width = 100000.0F;
constexpr float k_layout_max_height = 10000.0F;
constexpr float k_margin = 2.0F;
constexpr int32_t k_max_bitmap_width = 2044;
constexpr int32_t k_max_bitmap_height = 512;
constexpr float k_thick_size = 24.0F;
// East Asian scripts and everything above take the secondary family.
constexpr wchar_t k_secondary_from = 0x2E80;
constexpr float k_scale_epsilon = 0.01F;
constexpr const wchar_t *k_mono_family = L"Consolas";
constexpr const wchar_t *k_sans_family = L"Segoe UI";

// The first-line metrics a measurement or a drawing works from.
DWRITE_FONT_WEIGHT weight_of(int32_t flags) noexcept {
  if ((flags & VESK_TEXT_BOLD) != 0)
    return DWRITE_FONT_WEIGHT_BOLD;
  if ((flags & VESK_TEXT_SEMIBOLD) != 0)
    return DWRITE_FONT_WEIGHT_SEMI_BOLD;
  return DWRITE_FONT_WEIGHT_NORMAL;
}

struct family_choice {
  wchar_t name[VESK_FONT_NAME_SIZE];
  float scale;
  bool present;
};

// Index of the first entry from `from` whose name resolves and exists;
// -1 when none does.
int32_t pick_family(IDWriteFontCollection *collection, const vesk_font_entry *entries,
                    int32_t count, int32_t from, family_choice *out) noexcept {
  for (int32_t i = from; i < count; i++) {
    wchar_t name[VESK_FONT_NAME_SIZE] = {};
    w32_resolve_font_entry(entries[i].name, name);
    if (name[0] != 0 && w32_family_exists(collection, name)) {
      std::wcsncpy(out->name, name, VESK_FONT_NAME_SIZE - 1);
      out->name[VESK_FONT_NAME_SIZE - 1] = 0;
      out->scale = entries[i].scale;
      out->present = true;
      return i;
    }
  }
  return -1;
}

bool read_metrics(IDWriteTextLayout *layout, float size, vesk_text_metrics *out) noexcept {
  DWRITE_TEXT_METRICS tm;
  if (FAILED(layout->GetMetrics(&tm)))
    return false;
  DWRITE_LINE_METRICS line = {};
  UINT32 lines = 0;
  HRESULT hr = layout->GetLineMetrics(&line, 1, &lines);
  bool have_line = (SUCCEEDED(hr) || hr == E_NOT_SUFFICIENT_BUFFER) && lines >= 1;
  out->width = tm.widthIncludingTrailingWhitespace > 0 ? tm.widthIncludingTrailingWhitespace
                                                       : tm.width;
  out->height = tm.height > 0 ? tm.height : size;
  out->baseline = have_line && line.baseline > 0 ? line.baseline
                                                 : k_baseline_share * out->height;
  out->descent = out->height > out->baseline ? out->height - out->baseline : 0;
  return true;
}

int32_t bitmap_side(float extent, int32_t limit) noexcept {
  double side = std::ceil(2 * k_margin + extent);
  if (!(side >= 1))
    return 1;
  return side > limit ? limit : static_cast<int32_t>(side);
}

// Draw the layout white on transparent into a premultiplied BGRA bitmap
// and copy its rows out; false with nothing allocated on any failure.
bool draw_locked(IDWriteTextLayout *layout, const vesk_text_metrics &m, float text_width,
                 float size, int32_t flags, int32_t bw, int32_t bh,
                 uint8_t **out) noexcept {
  IWICBitmap *bitmap = nullptr;
  if (FAILED(g_w32.wic_factory->CreateBitmap(static_cast<UINT>(bw), static_cast<UINT>(bh),
                                             GUID_WICPixelFormat32bppPBGRA,
                                             WICBitmapCacheOnLoad, &bitmap)))
    return false;
  D2D1_RENDER_TARGET_PROPERTIES props = {};
  props.type = D2D1_RENDER_TARGET_TYPE_SOFTWARE;
  props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
  props.dpiX = 96.0F;
  props.dpiY = 96.0F;
  ID2D1RenderTarget *target = nullptr;
  ID2D1SolidColorBrush *brush = nullptr;
  bool ok = SUCCEEDED(g_w32.d2d_factory->CreateWicBitmapRenderTarget(bitmap, &props, &target)) &&
            SUCCEEDED(target->CreateSolidColorBrush(D2D1::ColorF(1, 1, 1, 1), &brush));
  if (ok) {
    target->BeginDraw();
    target->Clear(D2D1::ColorF(0, 0, 0, 0));
    target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    target->DrawTextLayout(D2D1::Point2F(k_margin, k_margin), layout, brush,
                           D2D1_DRAW_TEXT_OPTIONS_ENABLE_COLOR_FONT);
    float t = size >= k_thick_size ? 2.0F : 1.0F;
    float b = m.baseline;
    if ((flags & VESK_TEXT_UNDERLINE) != 0) {
      float top = b + k_margin + std::fmax(0.45F * m.descent, 1.5F);
      if (top + t > bh)
        top = std::fmax(static_cast<float>(bh) - t, 0.0F);
      target->FillRectangle(D2D1::RectF(k_margin, top, k_margin + text_width, top + t), brush);
    }
    if ((flags & VESK_TEXT_STRIKETHROUGH) != 0) {
      float top = b + k_margin - 0.34F * b;
      target->FillRectangle(D2D1::RectF(k_margin, top, k_margin + text_width, top + t), brush);
    }
    ok = SUCCEEDED(target->EndDraw());
  }
  if (brush != nullptr)
    brush->Release();
  if (target != nullptr)
    target->Release();
  IWICBitmapLock *lock = nullptr;
  WICRect all = {0, 0, bw, bh};
  UINT stride = 0, size_bytes = 0;
  BYTE *data = nullptr;
  ok = ok && SUCCEEDED(bitmap->Lock(&all, WICBitmapLockRead, &lock)) &&
       SUCCEEDED(lock->GetStride(&stride)) &&
       SUCCEEDED(lock->GetDataPointer(&size_bytes, &data)) && data != nullptr;
  const size_t row = static_cast<size_t>(bw) * 4;
  uint8_t *pixels = ok ? static_cast<uint8_t *>(std::malloc(row * static_cast<size_t>(bh)))
                       : nullptr;
  if (pixels != nullptr)
    for (int32_t y = 0; y < bh; y++)
      std::memcpy(pixels + row * static_cast<size_t>(y), data + static_cast<size_t>(stride) * y,
                  row);
  if (lock != nullptr)
    lock->Release();
  bitmap->Release();
  *out = pixels;
  return pixels != nullptr;
}

} // namespace

w32_media *w32_media_ensure_locked() noexcept {
  if (g_w32.media_ready)
    return &g_w32;
  g_w32.media_ready = true;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (g_w32.wic_factory == nullptr &&
      FAILED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory,
                              reinterpret_cast<void **>(&g_w32.wic_factory))))
    g_w32.wic_factory = nullptr;
  g_w32.dwrite_module = LoadLibraryA("dwrite.dll");
  if (g_w32.dwrite_module != nullptr) {
    auto create = reinterpret_cast<dwrite_create_fn>(
        reinterpret_cast<void *>(GetProcAddress(g_w32.dwrite_module, "DWriteCreateFactory")));
    if (create != nullptr &&
        FAILED(create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                      reinterpret_cast<IUnknown **>(&g_w32.dwrite_factory))))
      g_w32.dwrite_factory = nullptr;
  }
  g_w32.d2d1_module = LoadLibraryA("d2d1.dll");
  if (g_w32.d2d1_module != nullptr) {
    auto create = reinterpret_cast<d2d_create_fn>(
        reinterpret_cast<void *>(GetProcAddress(g_w32.d2d1_module, "D2D1CreateFactory")));
    D2D1_FACTORY_OPTIONS options = {D2D1_DEBUG_LEVEL_NONE};
    if (create != nullptr &&
        FAILED(create(D2D1_FACTORY_TYPE_MULTI_THREADED, __uuidof(ID2D1Factory), &options,
                      reinterpret_cast<void **>(&g_w32.d2d_factory))))
      g_w32.d2d_factory = nullptr;
  }
  return &g_w32;
}

void w32_resolve_font_entry(const char *name, wchar_t out[VESK_FONT_NAME_SIZE]) noexcept {
  out[0] = 0;
  if (name == nullptr || name[0] == '\0')
    return;
  if (vesk_font_is_mono_alias(name)) {
    std::wcscpy(out, k_mono_family);
    return;
  }
  if (vesk_font_is_sans_alias(name)) {
    std::wcscpy(out, k_sans_family);
    return;
  }
  if (MultiByteToWideChar(CP_UTF8, 0, name, -1, out, VESK_FONT_NAME_SIZE) <= 0)
    out[0] = 0;
}

bool w32_family_exists(IDWriteFontCollection *collection, const wchar_t *name) noexcept {
  if (name == nullptr || name[0] == 0)
    return false;
  // Without a collection to ask, every name counts as installed.
  if (collection == nullptr)
    return true;
  UINT32 index = 0;
  BOOL exists = FALSE;
  return SUCCEEDED(collection->FindFamilyName(name, &index, &exists)) && exists;
}

IDWriteTextLayout *w32_create_layout_locked(const char *text, float size,
                                            const char *font_stack, int32_t flags) noexcept {
  IDWriteFactory *dw = g_w32.dwrite_factory;
  if (dw == nullptr || text == nullptr || text[0] == '\0')
    return nullptr;
  float s = size > k_min_text_size ? size : k_min_text_size;
  vesk_font_entry entries[k_max_entries];
  int32_t count = vesk_font_stack_parse(font_stack, entries, k_max_entries);
  IDWriteFontCollection *collection = nullptr;
  if (FAILED(dw->GetSystemFontCollection(&collection, FALSE)))
    collection = nullptr;
  family_choice primary = {}, secondary = {};
  int32_t at = pick_family(collection, entries, count, 0, &primary);
  if (at < 0) {
    std::wcscpy(primary.name, k_sans_family);
    primary.scale = 1.0F;
  } else if (pick_family(collection, entries, count, at + 1, &secondary) < 0) {
    secondary.scale = 1.0F;
  }
  if (collection != nullptr)
    collection->Release();

  IDWriteTextFormat *format = nullptr;
  if (FAILED(dw->CreateTextFormat(primary.name, nullptr, weight_of(flags),
                                  (flags & VESK_TEXT_ITALIC) != 0 ? DWRITE_FONT_STYLE_ITALIC
                                                                  : DWRITE_FONT_STYLE_NORMAL,
                                  DWRITE_FONT_STRETCH_NORMAL, s * primary.scale, L"",
                                  &format)))
    return nullptr;
  format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
  int32_t length = 0;
  wchar_t *wide = w32_utf8_to_wide_alloc(text, &length);
  if (wide == nullptr) {
    format->Release();
    return nullptr;
  }
  IDWriteTextLayout *layout = nullptr;
  HRESULT hr = dw->CreateTextLayout(wide, static_cast<UINT32>(length), format,
                                    k_layout_max_width, k_layout_max_height, &layout);
  format->Release();
  if (FAILED(hr))
    layout = nullptr;
  if (layout != nullptr && secondary.present) {
    bool resize = std::fabs(secondary.scale - primary.scale) > k_scale_epsilon;
    for (int32_t i = 0; i < length;) {
      if (wide[i] < k_secondary_from) {
        i++;
        continue;
      }
      int32_t start = i;
      while (i < length && wide[i] >= k_secondary_from)
        i++;
      DWRITE_TEXT_RANGE range = {static_cast<UINT32>(start), static_cast<UINT32>(i - start)};
      layout->SetFontFamilyName(secondary.name, range);
      if (resize)
        layout->SetFontSize(s * secondary.scale, range);
    }
  }
  std::free(wide);
  return layout;
}

bool vesk_text_measure(const char *text, float size, const char *font_stack, int32_t flags,
                       float *width, float *height, float *ascent, float *descent) noexcept {
  vesk_text_metrics m = vesk_text_empty_metrics(size);
  if (text != nullptr && text[0] != '\0') {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    w32_media_ensure_locked();
    IDWriteTextLayout *layout = w32_create_layout_locked(text, size, font_stack, flags);
    if (layout == nullptr)
      return false;
    bool ok = read_metrics(layout, size, &m);
    layout->Release();
    if (!ok)
      return false;
  }
  vesk_text_report_metrics(&m, width, height, ascent, descent);
  return true;
}

bool vesk_text_rasterize_ex(const char *text, float size, const char *font_stack,
                            int32_t flags, uint8_t **pixels, int32_t *width, int32_t *height,
                            bool *is_color) noexcept {
  if (is_color != nullptr)
    *is_color = false;
  if (text == nullptr || text[0] == '\0' || pixels == nullptr || width == nullptr ||
      height == nullptr)
    return false;
  uint8_t *buffer = nullptr;
  int32_t bw = 0, bh = 0;
  {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    w32_media *media = w32_media_ensure_locked();
    if (media->dwrite_factory == nullptr || media->d2d_factory == nullptr ||
        media->wic_factory == nullptr)
      return false;
    IDWriteTextLayout *layout = w32_create_layout_locked(text, size, font_stack, flags);
    if (layout == nullptr)
      return false;
    vesk_text_metrics m = {};
    DWRITE_TEXT_METRICS tm;
    bool ok = read_metrics(layout, size, &m) && SUCCEEDED(layout->GetMetrics(&tm));
    if (ok) {
      float w = std::fmax(tm.width, tm.widthIncludingTrailingWhitespace);
      bw = bitmap_side(w, k_max_bitmap_width);
      bh = bitmap_side(m.height, k_max_bitmap_height);
      ok = draw_locked(layout, m, w, size, flags, bw, bh, &buffer);
    }
    layout->Release();
    if (!ok)
      return false;
  }
  vesk_text_finalize_pixels(buffer, bw, bh, true, true, is_color);
  *pixels = buffer;
  *width = bw;
  *height = bh;
  return true;
}
