// SPDX-License-Identifier: GPL-3.0-or-later
// PNG encoding of RGBA pixels: files that gdk-pixbuf reads back to the
// very same pixels, translucent ones included, and the inputs refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "text/vesk_text.h"

namespace {

struct Size {
  int32_t width;
  int32_t height;
};

// Every pixel different, every alpha value used somewhere.
std::vector<uint8_t> pattern(Size size) {
  std::vector<uint8_t> rgba(static_cast<size_t>(size.width) * size.height * 4);
  for (size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = static_cast<uint8_t>(i * 7 + i / 4);
  return rgba;
}

// The file decoded by gdk-pixbuf as packed RGBA, empty when it fails.
std::vector<uint8_t> decode(const uint8_t *png, uint64_t size, Size *decoded) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  std::vector<uint8_t> rgba;
  if (gdk_pixbuf_loader_write(loader, png, size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr && gdk_pixbuf_get_has_alpha(pixbuf) &&
        gdk_pixbuf_get_n_channels(pixbuf) == 4) {
      decoded->width = gdk_pixbuf_get_width(pixbuf);
      decoded->height = gdk_pixbuf_get_height(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
      for (int y = 0; y < decoded->height; ++y)
        rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + decoded->width * 4);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return rgba;
}

class PngEncode : public ::testing::TestWithParam<Size> {};

TEST_P(PngEncode, DecodesToTheSamePixels) {
  const Size size = GetParam();
  const std::vector<uint8_t> rgba = pattern(size);
  uint64_t length = 0;
  uint8_t *png = vesk_image_encode_png(rgba.data(), size.width, size.height, &length);
  ASSERT_NE(png, nullptr);
  Size decoded = {0, 0};
  const std::vector<uint8_t> back = decode(png, length, &decoded);
  std::free(png);
  EXPECT_EQ(decoded.width, size.width);
  EXPECT_EQ(decoded.height, size.height);
  EXPECT_EQ(back, rgba);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngEncode,
                         ::testing::Values(Size{1, 1}, Size{3, 2}, Size{64, 64}, Size{257, 3},
                                           Size{2, 300}));

TEST(PngEncodeRefusal, BadInputsAnswerNullAndLeaveTheSize) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  struct Case {
    const uint8_t *rgba;
    int32_t width;
    int32_t height;
    bool size_out;
  };
  const Case cases[] = {
      {nullptr, 1, 1, true}, {pixel, 1, 1, false},   {pixel, 0, 1, true},
      {pixel, 1, -1, true},  {pixel, 65536, 16384, true},
  };
  for (const Case &c : cases) {
    uint64_t size = 99;
    EXPECT_EQ(vesk_image_encode_png(c.rgba, c.width, c.height, c.size_out ? &size : nullptr),
              nullptr)
        << c.width << " x " << c.height;
    EXPECT_EQ(size, 99u);
  }
}

} // namespace
