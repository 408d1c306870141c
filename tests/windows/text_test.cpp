// SPDX-License-Identifier: GPL-3.0-or-later
// Text and images on Windows: DirectWrite measurement with font stacks,
// Direct2D rasterisation into masks, WIC image loading and PNG encoding.  Fonts are the
// ones Wine finds on the system (DejaVu from fonts-dejavu-core).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dwrite.h>

#include "text/vesk_text.h"
#include "text/vesk_text_win32.h"
#include "win_support.h"
#include "wtest.h"

namespace {

struct metrics {
  float width, height, ascent, descent;
};

bool measure(const char *text, float size, const char *stack, int32_t flags, metrics *m) {
  return vesk_text_measure(text, size, stack, flags, &m->width, &m->height, &m->ascent,
                           &m->descent);
}

struct raster {
  uint8_t *pixels = nullptr;
  int32_t width = 0, height = 0;
  bool color = true;
  ~raster() { std::free(pixels); }
  uint8_t alpha(int x, int y) const { return pixels[4 * (y * width + x) + 3]; }
};

} // namespace

TEST(Win32Text, EmptyTextHasSyntheticMetrics) {
  struct row {
    float size, height, ascent, descent;
  };
  const row rows[] = {{10, 12.5F, 9.5F, 3}, {4, 5, 3.8F, 1.2F}, {20, 25, 19, 6}};
  for (const row &r : rows) {
    metrics m = {};
    ASSERT_TRUE(measure("", r.size, nullptr, 0, &m));
    EXPECT_EQ(m.width, 0.0F);
    EXPECT_NEAR(m.height, r.height, 1e-4);
    EXPECT_NEAR(m.ascent, r.ascent, 1e-4);
    EXPECT_NEAR(m.descent, r.descent, 1e-4);
  }
  EXPECT_TRUE(vesk_text_measure(nullptr, 10, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST(Win32Text, MeasurementFollowsSizeWeightAndTheStack) {
  metrics m = {}, bold = {}, big = {};
  ASSERT_TRUE(measure("Wide words", 20, "DejaVu Sans", 0, &m));
  EXPECT_TRUE(m.width > 50 && m.width < 200);
  EXPECT_TRUE(m.height > 15 && m.height < 40);
  EXPECT_NEAR(m.ascent + m.descent, m.height, 1e-3);
  ASSERT_TRUE(measure("Wide words", 20, "DejaVu Sans", VESK_TEXT_BOLD, &bold));
  EXPECT_TRUE(bold.width > m.width);
  ASSERT_TRUE(measure("Wide words", 40, "DejaVu Sans", 0, &big));
  EXPECT_NEAR(big.width, 2 * m.width, 1.0);
  // Sizes below 4 are laid out at 4.
  metrics tiny = {}, four = {};
  ASSERT_TRUE(measure("x", 2, "DejaVu Sans", 0, &tiny));
  ASSERT_TRUE(measure("x", 4, "DejaVu Sans", 0, &four));
  EXPECT_NEAR(tiny.width, four.width, 1e-4);
  // A missing family is passed over for the next one; a scale applies.
  metrics mono = {}, stacked = {}, scaled = {};
  ASSERT_TRUE(measure("iiii", 20, "DejaVu Sans Mono", 0, &mono));
  ASSERT_TRUE(measure("iiii", 20, "No Such Family, DejaVu Sans Mono", 0, &stacked));
  ASSERT_TRUE(measure("iiii", 20, "DejaVu Sans Mono@1.5", 0, &scaled));
  EXPECT_NEAR(stacked.width, mono.width, 1e-3);
  EXPECT_TRUE(std::fabs(mono.width - m.width) > 1);
  EXPECT_NEAR(scaled.width, 1.5F * mono.width, 0.5);
}

TEST(Win32Text, FamiliesResolveThroughTheSystemCollection) {
  std::lock_guard<std::mutex> hold(vesk_media_lock());
  w32_media *media = w32_media_ensure_locked();
  ASSERT_TRUE(media->dwrite_factory != nullptr && media->d2d_factory != nullptr &&
              media->wic_factory != nullptr);
  IDWriteFontCollection *fonts = nullptr;
  ASSERT_TRUE(SUCCEEDED(media->dwrite_factory->GetSystemFontCollection(&fonts, FALSE)));
  EXPECT_TRUE(w32_family_exists(fonts, L"DejaVu Sans"));
  EXPECT_TRUE(!w32_family_exists(fonts, L"No Such Family"));
  EXPECT_TRUE(!w32_family_exists(fonts, L""));
  EXPECT_TRUE(w32_family_exists(nullptr, L"anything"));
  fonts->Release();
  wchar_t name[VESK_FONT_NAME_SIZE];
  w32_resolve_font_entry("monospace", name);
  EXPECT_TRUE(std::wcscmp(name, L"Consolas") == 0);
  w32_resolve_font_entry("sans-serif", name);
  EXPECT_TRUE(std::wcscmp(name, L"Segoe UI") == 0);
  w32_resolve_font_entry("Caf\xc3\xa9", name);
  EXPECT_TRUE(std::wcscmp(name, L"Caf\u00e9") == 0);
  w32_resolve_font_entry("", name);
  EXPECT_EQ(name[0], 0);
}

TEST(Win32Text, GreyTextBecomesAWhiteMaskWithAMargin) {
  raster r;
  metrics m = {};
  ASSERT_TRUE(measure("Hello", 20, "DejaVu Sans", 0, &m));
  ASSERT_TRUE(vesk_text_rasterize_ex("Hello", 20, "DejaVu Sans", 0, &r.pixels, &r.width,
                                     &r.height, &r.color));
  EXPECT_TRUE(!r.color);
  EXPECT_EQ(r.width, static_cast<int32_t>(std::ceil(4 + m.width)));
  EXPECT_EQ(r.height, static_cast<int32_t>(std::ceil(4 + m.height)));
  int inked = 0;
  for (int y = 0; y < r.height; y++)
    for (int x = 0; x < r.width; x++) {
      const uint8_t *p = r.pixels + 4 * (y * r.width + x);
      if (p[3] > 0) {
        inked++;
        EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255);
      }
    }
  EXPECT_TRUE(inked > 20);
  // The 2-pixel margin on the left and the top stays clear.
  for (int y = 0; y < r.height; y++)
    EXPECT_EQ(r.alpha(0, y), 0);
  for (int x = 0; x < r.width; x++)
    EXPECT_EQ(r.alpha(x, 0), 0);
  uint8_t *none = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_TRUE(!vesk_text_rasterize_ex("", 20, nullptr, 0, &none, &w, &h, nullptr));
  EXPECT_TRUE(!vesk_text_rasterize_ex("x", 20, nullptr, 0, nullptr, &w, &h, nullptr));
}

// A line of spaces has no ink: what shows is the bar alone, whose coverage
// down one column adds up to its thickness.
TEST(Win32Text, UnderlineIsTwoPixelsFromSizeTwentyFour) {
  struct row {
    float size;
    int thickness;
  };
  const row rows[] = {{30, 2}, {24, 2}, {23.9F, 1}, {12, 1}};
  for (const row &c : rows) {
    raster r;
    ASSERT_TRUE(vesk_text_rasterize_ex("     ", c.size, "DejaVu Sans", VESK_TEXT_UNDERLINE,
                                       &r.pixels, &r.width, &r.height, &r.color));
    int sum = 0;
    for (int y = 0; y < r.height; y++)
      sum += r.alpha(r.width / 2, y);
    EXPECT_NEAR(sum, 255 * c.thickness, 12);
  }
}

TEST(Win32Text, LongLinesAreCutAtTheBitmapLimit) {
  std::string text(400, 'M');
  raster r;
  ASSERT_TRUE(vesk_text_rasterize_ex(text.c_str(), 30, "DejaVu Sans", 0, &r.pixels, &r.width,
                                     &r.height, &r.color));
  EXPECT_EQ(r.width, 2044);
}

TEST(Win32Images, PngAndJpegLoadAsStraightRgba) {
  std::wstring png = scratch_dir() + L"\\straight.png";
  std::vector<uint8_t> px = {200, 100, 50, 128, 0, 0, 255, 255};
  ASSERT_TRUE(write_image(png, GUID_ContainerFormatPng, 2, 1, px));
  uint8_t *out = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(vesk_image_load_file(to_utf8(png).c_str(), &out, &w, &h));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  for (int i = 0; i < 8; i++)
    EXPECT_NEAR(static_cast<int>(out[i]), static_cast<int>(px[i]), 1);
  std::free(out);

  std::wstring jpeg = scratch_dir() + L"\\\u00e9t\u00e9.jpg";
  std::vector<uint8_t> grey(16 * 8 * 4, 128);
  ASSERT_TRUE(write_image(jpeg, GUID_ContainerFormatJpeg, 16, 8, grey));
  ASSERT_TRUE(vesk_image_load_file(to_utf8(jpeg).c_str(), &out, &w, &h));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  EXPECT_NEAR(static_cast<int>(out[0]), 128, 4);
  EXPECT_EQ(out[3], 255);
  std::free(out);
}

TEST(Win32Images, OversizedImagesAreScaledToFit) {
  struct row {
    uint32_t width, height;
    int32_t want_w, want_h;
  };
  const row rows[] = {{3000, 4, 2048, 3}, {4, 2100, 4, 2048}, {2048, 2, 2048, 2}};
  for (const row &r : rows) {
    std::wstring path = scratch_dir() + L"\\big.png";
    std::vector<uint8_t> px(static_cast<size_t>(r.width) * r.height * 4, 200);
    ASSERT_TRUE(write_image(path, GUID_ContainerFormatPng, r.width, r.height, px));
    uint8_t *out = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(vesk_image_load_file(to_utf8(path).c_str(), &out, &w, &h));
    int32_t fw = 0, fh = 0;
    vesk_image_fit_bounds(static_cast<int32_t>(r.width), static_cast<int32_t>(r.height), 2048,
                          &fw, &fh);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    EXPECT_EQ(w, r.want_w);
    EXPECT_EQ(h, r.want_h);
    std::free(out);
  }
}

TEST(Win32Images, EncodedPngDecodesToTheSamePixels) {
  const int32_t w = 5, h = 3;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i++)
    px[i] = static_cast<uint8_t>(i * 7 + i / 4);
  uint64_t size = 0;
  uint8_t *png = vesk_image_encode_png(px.data(), w, h, &size);
  ASSERT_TRUE(png != nullptr);
  std::wstring path = scratch_dir() + L"\\encoded.png";
  std::FILE *file = _wfopen(path.c_str(), L"wb");
  ASSERT_TRUE(file != nullptr);
  EXPECT_EQ(std::fwrite(png, 1, size, file), size);
  std::fclose(file);
  std::free(png);
  uint8_t *out = nullptr;
  int32_t ow = 0, oh = 0;
  ASSERT_TRUE(vesk_image_load_file(to_utf8(path).c_str(), &out, &ow, &oh));
  EXPECT_EQ(ow, w);
  EXPECT_EQ(oh, h);
  EXPECT_TRUE(std::vector<uint8_t>(out, out + px.size()) == px);
  std::free(out);
  size = 99;
  EXPECT_TRUE(vesk_image_encode_png(px.data(), 0, h, &size) == nullptr);
  EXPECT_TRUE(vesk_image_encode_png(nullptr, w, h, &size) == nullptr);
  EXPECT_EQ(size, 99u);
}

TEST(Win32Images, MissingFilesLeaveTheOutputsAlone) {
  uint8_t *out = reinterpret_cast<uint8_t *>(0x1);
  int32_t w = -7, h = -7;
  std::string missing = to_utf8(scratch_dir() + L"\\missing.png");
  EXPECT_TRUE(!vesk_image_load_file(missing.c_str(), &out, &w, &h));
  EXPECT_TRUE(out == reinterpret_cast<uint8_t *>(0x1));
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);
  EXPECT_TRUE(!vesk_image_load_file("", &out, &w, &h));
  EXPECT_TRUE(!vesk_image_load_file(missing.c_str(), nullptr, &w, &h));
}
