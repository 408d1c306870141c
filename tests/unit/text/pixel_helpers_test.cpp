// SPDX-License-Identifier: GPL-3.0-or-later
// RGBA normalisation, text pixel finishing and the image fit rule.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "text/vesk_text.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

std::vector<uint8_t> flatten(const std::vector<Pixel> &pixels) {
  std::vector<uint8_t> out;
  for (const Pixel &p : pixels)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RgbaNormalize, PerPixelRule) {
  struct Case {
    const char *what;
    Pixel in;
    bool swap_rb;
    bool unpremultiply;
    Pixel out;
  };
  const Case cases[] = {
      {"both", {10, 20, 30, 128}, true, true, {59, 39, 19, 128}},
      {"unpremultiply", {10, 20, 30, 128}, false, true, {19, 39, 59, 128}},
      {"swap", {10, 20, 30, 128}, true, false, {30, 20, 10, 128}},
      {"neither", {10, 20, 30, 128}, false, false, {10, 20, 30, 128}},
      {"alpha 0 kept", {10, 20, 30, 0}, false, true, {10, 20, 30, 0}},
      {"alpha 255 kept", {10, 20, 30, 255}, false, true, {10, 20, 30, 255}},
      {"alpha 1 clamps", {1, 0, 2, 1}, false, true, {255, 0, 255, 1}},
      {"alpha 254 floors", {254, 127, 0, 254}, false, true, {255, 127, 0, 254}},
      {"over alpha", {250, 200, 100, 200}, false, true, {255, 255, 127, 200}},
  };
  for (const Case &c : cases) {
    Pixel px = c.in;
    vesk_rgba_normalize(px.data(), 1, c.swap_rb, c.unpremultiply);
    EXPECT_EQ(px, c.out) << c.what;
  }
}

TEST(RgbaNormalize, TouchesOnlyCountPixels) {
  std::vector<uint8_t> buf =
      flatten({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
  vesk_rgba_normalize(buf.data(), 2, true, false);
  EXPECT_EQ(buf, flatten({{3, 2, 1, 4}, {7, 6, 5, 8}, {9, 10, 11, 12}}));
  vesk_rgba_normalize(buf.data(), 0, true, true);
  EXPECT_EQ(buf, flatten({{3, 2, 1, 4}, {7, 6, 5, 8}, {9, 10, 11, 12}}));
  vesk_rgba_normalize(nullptr, UINT64_MAX, true, true);
}

TEST(TextFinalize, GreyTextBecomesWhiteMask) {
  // Faint or nearly even pixels are grey anti-aliasing, whatever their hue.
  const std::vector<Pixel> grey = {
      {0, 0, 0, 0},   {128, 128, 128, 128}, {60, 63, 60, 90},
      {0, 3, 6, 255}, {200, 0, 0, 8},       {255, 255, 255, 255},
  };
  std::vector<uint8_t> buf = flatten(grey);
  bool is_color = true;
  vesk_text_finalize_pixels(buf.data(), 3, 2, true, true, &is_color);
  EXPECT_FALSE(is_color);
  std::vector<Pixel> want;
  for (const Pixel &p : grey)
    want.push_back({255, 255, 255, p[3]});
  EXPECT_EQ(buf, flatten(want));
}

TEST(TextFinalize, OneColouredPixelNormalisesAll) {
  // The coloured pixel is last, so the whole width x height must be scanned.
  std::vector<uint8_t> buf = flatten({{10, 20, 30, 128},
                                      {0, 0, 0, 0},
                                      {64, 64, 64, 128},
                                      {0, 0, 0, 0},
                                      {0, 0, 0, 0},
                                      {200, 40, 40, 255}});
  bool is_color = false;
  vesk_text_finalize_pixels(buf.data(), 3, 2, true, true, &is_color);
  EXPECT_TRUE(is_color);
  EXPECT_EQ(buf, flatten({{59, 39, 19, 128},
                          {0, 0, 0, 0},
                          {127, 127, 127, 128},
                          {0, 0, 0, 0},
                          {0, 0, 0, 0},
                          {40, 40, 200, 255}}));
}

TEST(TextFinalize, ColouredPixelThresholds) {
  struct Case {
    Pixel px;
    bool colored;
  };
  const Case cases[] = {
      {{0, 4, 0, 9}, true},  {{4, 0, 0, 9}, true},    {{0, 0, 4, 9}, true},
      {{0, 3, 0, 9}, false}, {{0, 100, 0, 8}, false}, {{0, 3, 6, 255}, false},
  };
  for (const Case &c : cases) {
    Pixel px = c.px;
    bool is_color = !c.colored;
    vesk_text_finalize_pixels(px.data(), 1, 1, false, false, &is_color);
    EXPECT_EQ(is_color, c.colored) << int(c.px[0]) << "," << int(c.px[1]) << ","
                                   << int(c.px[2]) << "," << int(c.px[3]);
    Pixel want = c.colored ? c.px : Pixel{255, 255, 255, c.px[3]};
    EXPECT_EQ(px, want);
  }
}

TEST(TextFinalize, BadArgumentsLeavePixelsAndAnswerGrey) {
  const Pixel original = {200, 40, 40, 255};
  const int32_t sizes[][2] = {
      {0, 1}, {1, 0}, {-1, 1}, {1, -1}, {INT32_MIN, INT32_MIN}};
  for (const auto &size : sizes) {
    Pixel px = original;
    bool is_color = true;
    vesk_text_finalize_pixels(px.data(), size[0], size[1], true, true,
                              &is_color);
    EXPECT_FALSE(is_color) << size[0] << "x" << size[1];
    EXPECT_EQ(px, original) << size[0] << "x" << size[1];
  }
  bool is_color = true;
  vesk_text_finalize_pixels(nullptr, INT32_MAX, INT32_MAX, true, true,
                            &is_color);
  EXPECT_FALSE(is_color);

  Pixel px = original;
  vesk_text_finalize_pixels(px.data(), 1, 1, true, false, nullptr);
  EXPECT_EQ(px, (Pixel{40, 40, 200, 255}));
}

TEST(ImageFitBounds, Sizes) {
  struct Case {
    int32_t width, height, max_side;
    int32_t out_width, out_height;
  };
  const Case cases[] = {
      {4000, 3000, 1024, 1024, 768},
      {3000, 4000, 1024, 768, 1024},
      {100, 50, 1024, 100, 50},
      {1024, 512, 1024, 1024, 512},
      {3000, 3000, 1000, 1000, 1000},
      {5000, 1, 1000, 1000, 1},
      {1, 5000, 1000, 1, 1000},
      {10, 5, 5, 5, 3}, // 2.5 rounds away from zero
      {5, 10, 5, 3, 5},
      {4000, 3000, 0, 4000, 3000},
      {4000, 3000, -5, 4000, 3000},
      {INT32_MAX, INT32_MAX, 4096, 4096, 4096},
      {INT32_MAX, INT32_MAX - 1, 1, 1, 1},
      {INT32_MAX, 1, INT32_MAX - 1, INT32_MAX - 1, 1},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {0, 100, 1024, 0, 0},
      {100, 0, 0, 0, 0},
      {-4000, 3000, 1024, 0, 0},
      {INT32_MIN, INT32_MIN, INT32_MIN, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t w = -1;
    int32_t h = -1;
    vesk_image_fit_bounds(c.width, c.height, c.max_side, &w, &h);
    EXPECT_EQ(w, c.out_width)
        << c.width << "x" << c.height << " in " << c.max_side;
    EXPECT_EQ(h, c.out_height)
        << c.width << "x" << c.height << " in " << c.max_side;
  }
}

TEST(ImageFitBounds, OutputsAreOptional) {
  int32_t w = -1;
  int32_t h = -1;
  vesk_image_fit_bounds(4000, 3000, 1024, &w, nullptr);
  vesk_image_fit_bounds(4000, 3000, 1024, nullptr, &h);
  vesk_image_fit_bounds(4000, 3000, 1024, nullptr, nullptr);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
}

} // namespace
