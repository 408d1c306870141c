// SPDX-License-Identifier: GPL-3.0-or-later
// Text measurement and rasterisation through Pango and Cairo with the
// fonts installed here: DejaVu, Noto CJK and Noto Color Emoji.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <pango/pangocairo.h>

#include "core/vesk_dispatch.h"
#include "text/vesk_text.h"

namespace {

struct Metrics {
  float width, height, ascent, descent;
};

Metrics measure(const char *text, float size, const char *stack = nullptr,
                int32_t flags = 0) {
  Metrics m = {-1, -1, -1, -1};
  EXPECT_TRUE(vesk_text_measure(text, size, stack, flags, &m.width, &m.height,
                                &m.ascent, &m.descent))
      << (text != nullptr ? text : "(null)") << " / " << (stack != nullptr ? stack : "(null)");
  return m;
}

// A rasterised bitmap, freed on destruction.
struct Bitmap {
  uint8_t *pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  bool is_color = false;
  Bitmap() = default;
  Bitmap(const Bitmap &) = delete;
  Bitmap &operator=(const Bitmap &) = delete;
  ~Bitmap() { std::free(pixels); }
  const uint8_t *at(int32_t x, int32_t y) const {
    return pixels + (static_cast<size_t>(y) * width + x) * 4;
  }
  int alpha_sum_column(int32_t x) const {
    int sum = 0;
    for (int32_t y = 0; y < height; ++y)
      sum += at(x, y)[3];
    return sum;
  }
  // Rightmost column holding any ink, or -1.
  int32_t ink_right() const {
    for (int32_t x = width - 1; x >= 0; --x)
      if (alpha_sum_column(x) > 0)
        return x;
    return -1;
  }
};

void rasterize(Bitmap &b, const char *text, float size, const char *stack = nullptr,
               int32_t flags = 0) {
  ASSERT_TRUE(vesk_text_rasterize_ex(text, size, stack, flags, &b.pixels, &b.width,
                                     &b.height, &b.is_color))
      << text;
  ASSERT_NE(b.pixels, nullptr);
}

TEST(TextMeasure, EmptyTextHasSyntheticMetrics) {
  struct Case {
    const char *text;
    float size;
    Metrics want;
  };
  const Case cases[] = {
      {"", 10.0F, {0.0F, 12.5F, 9.5F, 3.0F}},
      {nullptr, 10.0F, {0.0F, 12.5F, 9.5F, 3.0F}},
      {"", 4.0F, {0.0F, 5.0F, 3.8F, 1.2F}},
      {"", 2.0F, {0.0F, 5.0F, 1.9F, 0.6F}},
  };
  for (const Case &c : cases) {
    Metrics m = measure(c.text, c.size);
    EXPECT_FLOAT_EQ(m.width, c.want.width);
    EXPECT_FLOAT_EQ(m.height, c.want.height);
    EXPECT_FLOAT_EQ(m.ascent, c.want.ascent);
    EXPECT_FLOAT_EQ(m.descent, c.want.descent);
  }
  EXPECT_TRUE(vesk_text_measure("", 10.0F, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST(TextMeasure, OneLineMetricsAreConsistent) {
  Metrics m = measure("Hello World", 20.0F);
  EXPECT_GT(m.width, 80.0F);
  EXPECT_LT(m.width, 160.0F);
  EXPECT_GT(m.height, 20.0F);
  EXPECT_LT(m.height, 30.0F);
  EXPECT_GT(m.ascent, 0.6F * m.height);
  EXPECT_FLOAT_EQ(m.ascent + m.descent, m.height);
  // Trailing white space counts; a size below 4 is laid out at 4.
  EXPECT_GT(measure("Hello World  ", 20.0F).width, m.width + 5.0F);
  Metrics tiny = measure("abc", 2.0F);
  Metrics four = measure("abc", 4.0F);
  EXPECT_FLOAT_EQ(tiny.width, four.width);
  EXPECT_FLOAT_EQ(tiny.height, four.height);
}

TEST(TextMeasure, MissingFamiliesFallBack) {
  const float plain = measure("Hello World", 20.0F).width;
  const float mono = measure("Hello World", 20.0F, "DejaVu Sans Mono").width;
  ASSERT_NE(plain, mono);
  struct Case {
    const char *stack;
    float want;
  };
  const Case cases[] = {
      {"No Such Family, Another Missing One", plain},
      {"No Such Family", plain},
      {"sans", plain},
      {"", plain},
      {"No Such Family, DejaVu Sans Mono", mono},
      {"No Such Family@2, DejaVu Sans Mono", mono},
      {"No Such Family, mono", mono},
      {"monospace", mono},
  };
  for (const Case &c : cases)
    EXPECT_FLOAT_EQ(measure("Hello World", 20.0F, c.stack).width, c.want) << c.stack;
  // The first existing family's scale applies to the whole text.
  EXPECT_NEAR(measure("Hello World", 20.0F, "Missing, DejaVu Sans Mono@1.5").width,
              1.5F * mono, 0.5F);
}

TEST(TextMeasure, SecondaryFamilyOnlyForHighCodePoints) {
  const char *latin = "Hello";
  const char *cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; // three ideographs
  const float cjk_one = measure(cjk, 20.0F, "DejaVu Sans, Noto Sans CJK JP").width;
  // Latin text never takes the secondary family or its scale.
  EXPECT_FLOAT_EQ(measure(latin, 20.0F, "DejaVu Sans, Noto Sans CJK JP@2").width,
                  measure(latin, 20.0F, "DejaVu Sans").width);
  // Ideographs take the secondary family at its own scale.
  EXPECT_NEAR(measure(cjk, 20.0F, "DejaVu Sans, Noto Sans CJK JP@2").width, 2.0F * cjk_one, 0.5F);
  EXPECT_NEAR(measure(cjk, 20.0F, "DejaVu Sans, Missing, Noto Sans CJK JP@1.5").width,
              1.5F * cjk_one, 0.5F);
  // Mixed text: each run at its own size.
  std::string mixed = std::string(latin) + cjk;
  EXPECT_NEAR(measure(mixed.c_str(), 20.0F, "DejaVu Sans, Noto Sans CJK JP@2").width,
              measure(latin, 20.0F, "DejaVu Sans").width + 2.0F * cjk_one, 1.0F);
  // With no secondary family the primary scale covers everything.
  EXPECT_NEAR(measure(cjk, 20.0F, "DejaVu Sans@2").width, 2.0F * cjk_one, 0.5F);
}

TEST(TextMeasure, WeightFollowsFlags) {
  const float regular = measure("Hello World", 20.0F, "DejaVu Sans").width;
  const float bold = measure("Hello World", 20.0F, "DejaVu Sans", VESK_TEXT_BOLD).width;
  const float both = measure("Hello World", 20.0F, "DejaVu Sans",
                             VESK_TEXT_BOLD | VESK_TEXT_SEMIBOLD).width;
  EXPECT_GT(bold, regular + 5.0F);
  EXPECT_FLOAT_EQ(both, bold);
  // Underline and strikethrough do not change the measurement.
  EXPECT_FLOAT_EQ(measure("Hello World", 20.0F, "DejaVu Sans",
                          VESK_TEXT_UNDERLINE | VESK_TEXT_STRIKETHROUGH).width,
                  regular);
}

// One measurement: text, size, font stack (or one family) and flags.
struct MeasureCase {
  const char *text;
  float size;
  const char *stack;
  int32_t flags;
};

// The four figures equal, to the bit.
void expect_same(const Metrics &got, const Metrics &want, const std::string &what) {
  EXPECT_EQ(got.width, want.width) << what;
  EXPECT_EQ(got.height, want.height) << what;
  EXPECT_EQ(got.ascent, want.ascent) << what;
  EXPECT_EQ(got.descent, want.descent) << what;
}

// What a Pango layout of its own, set up as the back-end sets up its
// context, reports for one line in one family.
Metrics laid_out(const char *text, float size, const char *family, int32_t flags) {
  PangoFontMap *map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  PangoContext *context = pango_font_map_create_context(map);
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  PangoFontDescription *desc = pango_font_description_new();
  pango_font_description_set_family(desc, family);
  pango_font_description_set_weight(desc, (flags & VESK_TEXT_BOLD) != 0 ? PANGO_WEIGHT_BOLD
                                                                        : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, (flags & VESK_TEXT_ITALIC) != 0 ? PANGO_STYLE_ITALIC
                                                                         : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(desc, static_cast<double>(size) * PANGO_SCALE);
  PangoLayout *layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle logical = {};
  pango_layout_get_extents(layout, nullptr, &logical);
  Metrics m = {};
  m.width = static_cast<float>(pango_units_to_double(logical.width));
  m.height = static_cast<float>(pango_units_to_double(logical.height));
  m.ascent = static_cast<float>(pango_units_to_double(pango_layout_get_baseline(layout)));
  m.descent = m.height - m.ascent;
  g_object_unref(layout);
  pango_font_description_free(desc);
  g_object_unref(context);
  g_object_unref(map);
  return m;
}

// Plain lines are measured without a layout, to the same figures.
TEST(TextMeasure, PlainLinesMeasureAsTheirLayouts) {
  const MeasureCase cases[] = {
      {"measured string number 42", 13.0F, "monospace", 0},
      {"AVAWAY To. Wa Yo fi ffl", 20.0F, "DejaVu Sans", 0},
      {"AVAWAY To. Wa Yo fi ffl", 20.0F, "DejaVu Serif", VESK_TEXT_ITALIC},
      {"Bold and slanted", 31.5F, "DejaVu Sans", VESK_TEXT_BOLD | VESK_TEXT_ITALIC},
      {"  spaces around  ", 9.0F, "DejaVu Sans Mono", 0},
      {" ", 12.0F, "DejaVu Sans", 0},
      {"   ", 12.0F, "DejaVu Sans Mono", 0},
      {"3.14 + 2,718 = 5.858", 22.0F, "DejaVu Sans", 0},
      {"(17) -> [42]", 22.0F, "DejaVu Serif", VESK_TEXT_BOLD},
      {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", 15.0F, "sans-serif", 0},
      {"123 # 0", 14.0F, "Noto Color Emoji", 0},
      {"Latin in a CJK face", 16.0F, "Noto Sans CJK JP", 0},
      {"x", 4.0F, "DejaVu Sans", 0},
      {"wide", 4000.0F, "DejaVu Sans", 0},
  };
  for (const MeasureCase &c : cases)
    expect_same(measure(c.text, c.size, c.stack, c.flags),
                laid_out(c.text, c.size, c.stack, c.flags),
                std::string(c.text) + " / " + c.stack);
}

// Fonts keep their layouts between calls: an answer is the same whatever
// was measured or drawn before it, in its own font or in more fonts than
// are kept.
TEST(TextMeasure, AnswersDoNotDependOnEarlierCalls) {
  const MeasureCase cases[] = {
      {"Hello World", 17.25F, "DejaVu Sans", 0},
      {"日本語 and Latin", 17.25F, "DejaVu Sans, Noto Sans CJK JP@2", 0},
      {"Latin only", 17.25F, "DejaVu Sans, Noto Sans CJK JP@2", 0},
      {"日本語", 17.25F, "DejaVu Sans, Noto Sans CJK JP@2", 0},
      {"Hello World", 17.25F, "DejaVu Sans", VESK_TEXT_BOLD},
      {"Hello World", 17.25F, "DejaVu Sans", VESK_TEXT_ITALIC | VESK_TEXT_UNDERLINE},
      {"Hello World", 17.25F, "DejaVu Sans", VESK_TEXT_SEMIBOLD},
      {"Hello World", 17.5F, "DejaVu Sans", 0},
      {"Hello World", 17.25F, "DejaVu Sans Mono", 0},
      {"Hello World", 17.25F, nullptr, 0},
      {"Hello World", 17.25F, "", 0},
      {"bad \xff byte", 17.25F, "DejaVu Sans", 0},
      {"Hello World", 1.0F, "DejaVu Sans", 0},
      {"Hello World", 3.0F, "DejaVu Sans", 0},
      {"Hello", 17.25F, "DejaVu Sans", 0},
  };
  constexpr size_t n = sizeof cases / sizeof cases[0];
  Metrics first[n];
  for (size_t i = 0; i < n; ++i)
    first[i] = measure(cases[i].text, cases[i].size, cases[i].stack, cases[i].flags);
  for (size_t k = n; k-- > 0;) {
    const MeasureCase &c = cases[k];
    Bitmap drawn;
    rasterize(drawn, c.text, c.size, c.stack, c.flags);
    expect_same(measure(c.text, c.size, c.stack, c.flags), first[k], std::to_string(k));
  }
  // Sizes below the smallest measure as the smallest, bold as bold.
  EXPECT_EQ(first[12].width, first[13].width);
  EXPECT_GT(first[4].width, first[0].width);
  EXPECT_GT(first[0].width, first[14].width);
}

TEST(TextMeasure, HostileInputAnswersWithoutCrashing) {
  struct Case {
    const char *text;
    float size;
    const char *stack;
  };
  const std::string long_name(300, 'x');
  const Case cases[] = {
      {"\xFF\xFE broken \xC3", 12.0F, nullptr},
      {"abc", 1e30F, nullptr},
      {"abc", -1e30F, nullptr},
      {"abc", std::nanf(""), nullptr},
      {"abc", HUGE_VALF, nullptr},
      {"two\nlines", 12.0F, nullptr},
      {"abc", 12.0F, long_name.c_str()},
      {"abc", 12.0F, "\xFF\xFE,\xC3"},
      {"abc", 12.0F, ",,,@,@3,"},
  };
  for (const Case &c : cases) {
    Metrics m = measure(c.text, c.size, c.stack);
    EXPECT_TRUE(std::isfinite(m.width) && std::isfinite(m.height)) << c.text;
    EXPECT_GT(m.width, 0.0F);
    EXPECT_GT(m.height, 0.0F);
  }
}

TEST(TextMeasure, InstalledAsTheModuleMeasurer) {
  vesk_register_builtin_providers(nullptr);
  vesk_text_measurer fn = vesk_core_text_measurer();
  ASSERT_NE(fn, nullptr);
  float w = 0;
  ASSERT_TRUE(fn("abc", 13.0F, nullptr, 0, &w, nullptr, nullptr, nullptr));
  EXPECT_FLOAT_EQ(w, measure("abc", 13.0F).width);
}

TEST(TextRasterize, GreyTextIsAWhiteMask) {
  Bitmap b;
  rasterize(b, "Hello World", 20.0F);
  EXPECT_FALSE(b.is_color);
  Metrics m = measure("Hello World", 20.0F);
  EXPECT_EQ(b.width, static_cast<int32_t>(std::ceil(4.0F + m.width)));
  EXPECT_EQ(b.height, static_cast<int32_t>(std::ceil(4.0F + m.height)));
  int partial = 0;
  int opaque = 0;
  for (int32_t y = 0; y < b.height; ++y)
    for (int32_t x = 0; x < b.width; ++x) {
      const uint8_t *p = b.at(x, y);
      ASSERT_EQ(p[0], 255);
      ASSERT_EQ(p[1], 255);
      ASSERT_EQ(p[2], 255);
      partial += p[3] > 0 && p[3] < 255;
      opaque += p[3] == 255;
    }
  // Anti-aliased: edges are partly covered.
  EXPECT_GT(partial, 20);
  EXPECT_GT(opaque, 20);
}

TEST(TextRasterize, EmojiKeepsItsColours) {
  Bitmap b;
  rasterize(b, "\xF0\x9F\x98\x80", 32.0F); // grinning face
  EXPECT_TRUE(b.is_color);
  int coloured = 0;
  for (int32_t y = 0; y < b.height; ++y)
    for (int32_t x = 0; x < b.width; ++x) {
      const uint8_t *p = b.at(x, y);
      coloured += p[3] > 200 && std::abs(p[0] - p[2]) > 60;
    }
  EXPECT_GT(coloured, 50);
}

TEST(TextRasterize, WidthMatchesDrawnInk) {
  // Each text ends in a full block, whose ink reaches exactly to the end of
  // its advance, so the last inked column must meet the measured width.
  const char *texts[] = {"Hello World\xE2\x96\x88", "minimum\xE2\x96\x88",
                         "The quick brown fox jumps \xE2\x96\x88"};
  const char *stacks[] = {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"};
  for (const char *text : texts)
    for (const char *stack : stacks)
      for (float size : {12.0F, 20.0F, 33.0F}) {
        Bitmap b;
        rasterize(b, text, size, stack);
        const float right = 2.0F + measure(text, size, stack).width;
        EXPECT_NEAR(static_cast<float>(b.ink_right() + 1), right, 2.0F)
            << text << " " << stack << " " << size;
        EXPECT_EQ(b.width, static_cast<int32_t>(std::ceil(right + 2.0F)));
      }
}

TEST(TextRasterize, DecorationBarsFollowTheSize) {
  struct Case {
    float size;
    int32_t flags;
    int thickness;
  };
  const Case cases[] = {
      {30.0F, VESK_TEXT_UNDERLINE, 2},
      {24.0F, VESK_TEXT_UNDERLINE, 2},
      {23.9F, VESK_TEXT_UNDERLINE, 1},
      {12.0F, VESK_TEXT_UNDERLINE, 1},
      {30.0F, VESK_TEXT_STRIKETHROUGH, 2},
      {23.9F, VESK_TEXT_STRIKETHROUGH, 1},
      {30.0F, VESK_TEXT_UNDERLINE | VESK_TEXT_STRIKETHROUGH, 4},
      {23.9F, VESK_TEXT_UNDERLINE | VESK_TEXT_STRIKETHROUGH, 2},
  };
  for (const Case &c : cases) {
    // Spaces leave only the bars: a column's total coverage is the bars'
    // combined thickness, wherever their edges fall between rows.
    Bitmap b;
    rasterize(b, "        ", c.size, "DejaVu Sans", c.flags);
    EXPECT_FALSE(b.is_color);
    EXPECT_NEAR(b.alpha_sum_column(b.width / 2), 255 * c.thickness, 3)
        << c.size << " flags " << c.flags;
    EXPECT_EQ(b.alpha_sum_column(0) + b.alpha_sum_column(1), 0);
  }
  // The underline sits under the baseline, the strikethrough above it.
  Bitmap under;
  Bitmap strike;
  rasterize(under, "    ", 30.0F, "DejaVu Sans", VESK_TEXT_UNDERLINE);
  rasterize(strike, "    ", 30.0F, "DejaVu Sans", VESK_TEXT_STRIKETHROUGH);
  const float baseline = 2.0F + measure("    ", 30.0F, "DejaVu Sans").ascent;
  for (int32_t y = 0; y < under.height; ++y) {
    if (under.at(under.width / 2, y)[3] > 0) {
      EXPECT_GT(static_cast<float>(y), baseline);
    }
    if (strike.at(strike.width / 2, y)[3] > 0) {
      EXPECT_LT(static_cast<float>(y), baseline);
    }
  }
}

TEST(TextRasterize, LongLinesAreCutAtTheBitmapLimit) {
  const std::string line(1500, 'W');
  Bitmap b;
  rasterize(b, line.c_str(), 20.0F);
  EXPECT_EQ(b.width, 2044);
  EXPECT_GT(measure(line.c_str(), 20.0F).width, 2044.0F);
  // Cut, not scaled: ink reaches the right edge.
  EXPECT_GT(b.alpha_sum_column(2043) + b.alpha_sum_column(2042), 0);
  Bitmap tall;
  rasterize(tall, "H", 2000.0F);
  EXPECT_EQ(tall.height, 512);
}

TEST(TextRasterize, TextSitsAtTheMargin) {
  // A full block overshoots its advance by a fraction of a pixel at most:
  // its ink starts at the left margin and ends at the right one.
  Bitmap block;
  rasterize(block, "\xE2\x96\x88\xE2\x96\x88", 30.0F, "DejaVu Sans");
  EXPECT_EQ(block.alpha_sum_column(0), 0);
  EXPECT_LT(block.alpha_sum_column(1), block.alpha_sum_column(2) / 2);
  EXPECT_GT(block.alpha_sum_column(2), 255 * 30);
  EXPECT_EQ(block.alpha_sum_column(block.width - 1), 0);
  EXPECT_GE(block.ink_right(), block.width - 3);
  // Capitals start after the margin and stay below the top one.
  Bitmap caps;
  rasterize(caps, "HXE", 30.0F, "DejaVu Sans");
  int top_rows = 0;
  for (int32_t x = 0; x < caps.width; ++x)
    top_rows += caps.at(x, 0)[3] + caps.at(x, 1)[3];
  EXPECT_EQ(top_rows, 0);
  EXPECT_EQ(caps.alpha_sum_column(0) + caps.alpha_sum_column(1), 0);
  int32_t first = 0;
  while (first < caps.width && caps.alpha_sum_column(first) == 0)
    ++first;
  EXPECT_GE(first, 2);
  EXPECT_LE(first, 6);
  EXPECT_EQ(caps.height,
            static_cast<int32_t>(std::ceil(4.0F + measure("HXE", 30.0F, "DejaVu Sans").height)));
}

TEST(TextRasterize, RefusesWhatItCannotDraw) {
  uint8_t *pixels = nullptr;
  int32_t w = -7;
  int32_t h = -7;
  bool color = true;
  EXPECT_FALSE(vesk_text_rasterize_ex(nullptr, 12.0F, nullptr, 0, &pixels, &w, &h, &color));
  EXPECT_FALSE(color);
  color = true;
  EXPECT_FALSE(vesk_text_rasterize_ex("", 12.0F, nullptr, 0, &pixels, &w, &h, &color));
  EXPECT_FALSE(color);
  EXPECT_FALSE(vesk_text_rasterize_ex("a", 12.0F, nullptr, 0, nullptr, &w, &h, nullptr));
  EXPECT_FALSE(vesk_text_rasterize_ex("a", 12.0F, nullptr, 0, &pixels, nullptr, &h, nullptr));
  EXPECT_FALSE(vesk_text_rasterize_ex("a", 12.0F, nullptr, 0, &pixels, &w, nullptr, nullptr));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);
  // Hostile sizes and text still give a bounded bitmap.
  Bitmap huge;
  rasterize(huge, "\xFF\xFE", 1e30F);
  EXPECT_LE(huge.width, 2044);
  EXPECT_LE(huge.height, 512);
}

} // namespace
