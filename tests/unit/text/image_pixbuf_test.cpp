// SPDX-License-Identifier: GPL-3.0-or-later
// Image file loading through gdk-pixbuf and libpng.  The files are written
// at test time into a private directory, with gdk-pixbuf's own savers, or
// with libpng for the PNG kinds gdk-pixbuf cannot write; only the animated
// GIF is spelled out in bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include "text/vesk_text.h"

namespace {

namespace fs = std::filesystem;

using Rgba = std::array<uint8_t, 4>;
using Fill = std::function<Rgba(int x, int y)>;

// Two 4 x 4 frames, red then blue, looping.
const uint8_t k_anim_gif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x04, 0x00, 0xf0, 0x00, 0x00, 0xff,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21,
    0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03,
    0x01, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00,
    0x02, 0x04, 0x84, 0x8f, 0x09, 0x05, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x80, 0x00, 0x00, 0xff,
    0x00, 0x00, 0x00, 0x02, 0x04, 0x84, 0x8f, 0x09, 0x05, 0x00, 0x3b};

// A loaded image, freed on destruction.
struct Image {
  uint8_t *pixels = nullptr;
  int32_t width = -1;
  int32_t height = -1;
  Image() = default;
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  ~Image() { std::free(pixels); }
  bool load(const fs::path &path) {
    return vesk_image_load_file(path.c_str(), &pixels, &width, &height);
  }
  Rgba at(int32_t x, int32_t y) const {
    const uint8_t *p = pixels + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

class ImageLoad : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vesk-image-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Write a width x height image of `type` ("png", "jpeg", "bmp", "webp")
  // filled by `fill`, with an alpha channel when `alpha`.
  static fs::path save(const std::string &name, const char *type, int width, int height,
                       bool alpha, const Fill &fill) {
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    EXPECT_NE(pb, nullptr);
    int channels = gdk_pixbuf_get_n_channels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    guchar *data = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        Rgba c = fill(x, y);
        guchar *p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
        for (int i = 0; i < channels; ++i)
          p[i] = c[i];
      }
    fs::path path = dir_ / name;
    GError *error = nullptr;
    gboolean ok = std::string(type) == "png"
                      ? gdk_pixbuf_save(pb, path.c_str(), type, &error, "compression", "1",
                                        nullptr)
                      : gdk_pixbuf_save(pb, path.c_str(), type, &error, nullptr);
    EXPECT_TRUE(ok) << name << ": " << (error != nullptr ? error->message : "");
    if (error != nullptr)
      g_error_free(error);
    g_object_unref(pb);
    return path;
  }

  static fs::path write_bytes(const std::string &name, const std::vector<uint8_t> &bytes) {
    fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::vector<uint8_t> read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A PNG written through libpng row by row: `row(y, samples)` fills the
  // raw samples of row y.  Interlaced files are written in their passes.
  struct PngKind {
    int bit_depth;
    int color_type;
    bool interlaced;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha; // tRNS of a palette
    const png_color_16 *key;             // tRNS colour of grey or RGB
  };
  using PngRow = std::function<void(int y, png_bytep samples)>;

  static fs::path write_png(const std::string &name, const PngKind &kind, int width,
                            int height, const PngRow &row) {
    fs::path path = dir_ / name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << name;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 kind.bit_depth, kind.color_type,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!kind.palette.empty())
      png_set_PLTE(png, info, kind.palette.data(), static_cast<int>(kind.palette.size()));
    if (!kind.palette_alpha.empty())
      png_set_tRNS(png, info, kind.palette_alpha.data(),
                   static_cast<int>(kind.palette_alpha.size()), nullptr);
    if (kind.key != nullptr)
      png_set_tRNS(png, info, nullptr, 0, kind.key);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<png_byte> samples(png_get_rowbytes(png, info));
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
      for (int y = 0; y < height; ++y) {
        row(y, samples.data());
        png_write_row(png, samples.data());
      }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return path;
  }

  static Fill solid(Rgba c) {
    return [c](int, int) { return c; };
  }

  static Fill noise() {
    return [](int x, int y) {
      uint32_t h = static_cast<uint32_t>(x) * 2654435761U ^ static_cast<uint32_t>(y) * 40503U;
      return Rgba{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                  static_cast<uint8_t>(h >> 16), 255};
    };
  }

  static fs::path dir_;
};

fs::path ImageLoad::dir_;

// The CRC-32 a PNG chunk ends with.
uint32_t png_crc(const uint8_t *data, size_t length) {
  uint32_t crc = 0xFFFFFFFFU;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return crc ^ 0xFFFFFFFFU;
}

void expect_near(Rgba got, Rgba want, int tolerance, const std::string &what) {
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST_F(ImageLoad, LargeImagesAreFittedInto2048) {
  struct Case {
    const char *name;
    const char *type;
    int width, height;
    int32_t want_width, want_height;
  };
  const Case cases[] = {
      {"wide.png", "png", 4000, 3000, 2048, 1536},
      {"wide.jpg", "jpeg", 4000, 3000, 2048, 1536},
      {"tall.jpg", "jpeg", 3000, 4000, 1536, 2048},
      {"tall.png", "png", 3000, 4000, 1536, 2048},
      {"square.png", "png", 2048, 2048, 2048, 2048},
      {"sliver.png", "png", 1, 5000, 1, 2048},
      {"band.jpg", "jpeg", 5000, 16, 2048, 7},
  };
  for (const Case &c : cases) {
    // Left half red, right half blue: the halves survive the reduction.
    const int half = c.width / 2;
    fs::path path = save(c.name, c.type, c.width, c.height, false, [half](int x, int) {
      return x < half ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    });
    Image image;
    ASSERT_TRUE(image.load(path)) << c.name;
    EXPECT_EQ(image.width, c.want_width) << c.name;
    EXPECT_EQ(image.height, c.want_height) << c.name;
    expect_near(image.at(0, image.height / 2),
                c.width == 1 ? Rgba{0, 0, 255, 255} : Rgba{255, 0, 0, 255}, 8, c.name);
    expect_near(image.at(image.width - 1, image.height / 2), Rgba{0, 0, 255, 255}, 8, c.name);
    fs::remove(path);
  }
}

TEST_F(ImageLoad, ReductionAveragesAreas) {
  // Alternate black and white columns, halved: every result pixel covers
  // one of each, so an area average is mid grey where a nearest-pixel
  // pick would be black or white.
  fs::path path = save("stripes.png", "png", 4096, 4, false, [](int x, int) {
    uint8_t v = x % 2 == 0 ? 0 : 255;
    return Rgba{v, v, v, 255};
  });
  Image image;
  ASSERT_TRUE(image.load(path));
  ASSERT_EQ(image.width, 2048);
  ASSERT_EQ(image.height, 2);
  for (int32_t x = 1; x < image.width - 1; x += 97)
    expect_near(image.at(x, 1), Rgba{128, 128, 128, 255}, 4, "column " + std::to_string(x));
}

// Samples of the PNG kinds below, for a w-pixel row.
void put_bits(png_bytep samples, int w, int bits, const std::function<int(int x)> &value) {
  std::fill(samples, samples + (w * bits + 7) / 8, png_byte{0});
  for (int x = 0; x < w; ++x) {
    int shift = 8 - bits - (x * bits) % 8;
    samples[x * bits / 8] = static_cast<png_byte>(samples[x * bits / 8] | value(x) << shift);
  }
}

// A 16-bit sample of v * 257 comes back as exactly v.
void put16(png_bytep sample, int v) {
  sample[0] = static_cast<png_byte>(v);
  sample[1] = static_cast<png_byte>(v);
}

TEST_F(ImageLoad, PngKindsDecodeToStraightRgba) {
  static const png_color_16 grey_key = {0, 0, 0, 0, 60};
  static const png_color_16 rgb_key = {0, 1, 2, 3, 0};
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const int w = 13;
  const int h = 11;
  struct Case {
    const char *name;
    PngKind kind;
    PngRow row;
    Fill want;
  };
  const Case cases[] = {
      {"grey1", {1, PNG_COLOR_TYPE_GRAY, false, {}, {}, nullptr},
       [](int y, png_bytep s) { put_bits(s, w, 1, [y](int x) { return (x + y) % 2; }); },
       [](int x, int y) {
         uint8_t v = (x + y) % 2 != 0 ? 255 : 0;
         return Rgba{v, v, v, 255};
       }},
      {"grey8-key", {8, PNG_COLOR_TYPE_GRAY, false, {}, {}, &grey_key},
       [](int y, png_bytep s) {
         for (int x = 0; x < w; ++x)
           s[x] = static_cast<png_byte>(x == y ? 60 : 100 + x);
       },
       [](int x, int y) {
         return x == y ? Rgba{60, 60, 60, 0}
                       : Rgba{static_cast<uint8_t>(100 + x), static_cast<uint8_t>(100 + x),
                              static_cast<uint8_t>(100 + x), 255};
       }},
      {"grey-alpha16", {16, PNG_COLOR_TYPE_GRAY_ALPHA, false, {}, {}, nullptr},
       [](int y, png_bytep s) {
         for (int x = 0; x < w; ++x) {
           put16(s + x * 4, x * 19);
           put16(s + x * 4 + 2, y * 23);
         }
       },
       [](int x, int y) {
         uint8_t v = static_cast<uint8_t>(x * 19);
         return Rgba{v, v, v, static_cast<uint8_t>(y * 23)};
       }},
      {"rgb16", {16, PNG_COLOR_TYPE_RGB, false, {}, {}, nullptr},
       [](int y, png_bytep s) {
         for (int x = 0; x < w; ++x) {
           put16(s + x * 6, x * 19);
           put16(s + x * 6 + 2, y * 23);
           put16(s + x * 6 + 4, 255 - x);
         }
       },
       [](int x, int y) {
         return Rgba{static_cast<uint8_t>(x * 19), static_cast<uint8_t>(y * 23),
                     static_cast<uint8_t>(255 - x), 255};
       }},
      {"rgb8-key", {8, PNG_COLOR_TYPE_RGB, false, {}, {}, &rgb_key},
       [](int y, png_bytep s) {
         for (int x = 0; x < w; ++x) {
           Rgba c = x == y ? Rgba{1, 2, 3, 0}
                           : Rgba{static_cast<uint8_t>(x * 19), static_cast<uint8_t>(y * 23), 7, 0};
           std::copy(c.begin(), c.begin() + 3, s + x * 3);
         }
       },
       [](int x, int y) {
         return x == y ? Rgba{1, 2, 3, 0}
                       : Rgba{static_cast<uint8_t>(x * 19), static_cast<uint8_t>(y * 23), 7, 255};
       }},
      {"rgba8", {8, PNG_COLOR_TYPE_RGB_ALPHA, false, {}, {}, nullptr},
       [](int y, png_bytep s) {
         for (int x = 0; x < w; ++x) {
           s[x * 4] = static_cast<png_byte>(x * 19);
           s[x * 4 + 1] = static_cast<png_byte>(y * 23);
           s[x * 4 + 2] = static_cast<png_byte>(x * y);
           s[x * 4 + 3] = static_cast<png_byte>(255 - x * y);
         }
       },
       [](int x, int y) {
         return Rgba{static_cast<uint8_t>(x * 19), static_cast<uint8_t>(y * 23),
                     static_cast<uint8_t>(x * y), static_cast<uint8_t>(255 - x * y)};
       }},
      {"palette4-alpha", {4, PNG_COLOR_TYPE_PALETTE, false, palette, {255, 128}, nullptr},
       [](int y, png_bytep s) { put_bits(s, w, 4, [y](int x) { return (x + 2 * y) % 3; }); },
       [&palette](int x, int y) {
         int i = (x + 2 * y) % 3;
         const uint8_t alpha[] = {255, 128, 255};
         return Rgba{palette[i].red, palette[i].green, palette[i].blue, alpha[i]};
       }},
  };
  for (const Case &c : cases)
    for (bool interlaced : {false, true}) {
      const std::string name = std::string(c.name) + (interlaced ? "-interlaced" : "") + ".png";
      PngKind kind = c.kind;
      kind.interlaced = interlaced;
      Image image;
      ASSERT_TRUE(image.load(write_png(name, kind, w, h, c.row))) << name;
      ASSERT_EQ(image.width, w) << name;
      ASSERT_EQ(image.height, h) << name;
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w && wrong < 3; ++x)
          if (image.at(x, y) != c.want(x, y)) {
            ++wrong;
            ADD_FAILURE() << name << " pixel " << x << "," << y;
          }
    }
}

TEST_F(ImageLoad, ReducedPngsAverageByAlpha) {
  // Opaque red columns between fully transparent blue ones, halved: the
  // transparent pixels lend alpha but no colour.
  const PngKind rgba = {8, PNG_COLOR_TYPE_RGB_ALPHA, false, {}, {}, nullptr};
  const PngRow stripes = [](int, png_bytep s) {
    for (int x = 0; x < 4096; ++x) {
      const png_byte c[4] = {x % 2 == 0 ? png_byte{255} : png_byte{0}, 0,
                             x % 2 == 0 ? png_byte{0} : png_byte{255},
                             x % 2 == 0 ? png_byte{255} : png_byte{0}};
      std::copy(c, c + 4, s + x * 4);
    }
  };
  // Noise reduced from an interlaced file matches the same noise reduced
  // from a plain one: the passes' pixels are summed at their own places.
  const PngRow noise_row = [](int y, png_bytep s) {
    for (int x = 0; x < 4100; ++x) {
      uint32_t v = static_cast<uint32_t>(x) * 2654435761U ^ static_cast<uint32_t>(y) * 40503U;
      const png_byte c[4] = {static_cast<png_byte>(v), static_cast<png_byte>(v >> 8),
                             static_cast<png_byte>(v >> 16), static_cast<png_byte>(v >> 24)};
      std::copy(c, c + 4, s + x * 4);
    }
  };
  Image plain_noise;
  ASSERT_TRUE(plain_noise.load(write_png("noise-plain.png", rgba, 4100, 9, noise_row)));
  for (bool interlaced : {false, true}) {
    PngKind kind = rgba;
    kind.interlaced = interlaced;
    Image image;
    ASSERT_TRUE(image.load(write_png("alpha-stripes.png", kind, 4096, 2, stripes)));
    ASSERT_EQ(image.width, 2048);
    ASSERT_EQ(image.height, 1);
    for (int32_t x = 0; x < image.width; x += 89)
      expect_near(image.at(x, 0), Rgba{255, 0, 0, 128}, 1, "column " + std::to_string(x));

    Image noise;
    ASSERT_TRUE(noise.load(write_png("noise.png", kind, 4100, 9, noise_row)));
    ASSERT_EQ(noise.width, 2048);
    ASSERT_EQ(noise.height, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 2048; x += 61)
        expect_near(noise.at(x, y), plain_noise.at(x, y), 1,
                    "noise " + std::to_string(x) + "," + std::to_string(y));
  }
}

// Start measuring the process's peak resident memory afresh; false when
// the kernel does not allow it.
bool reset_peak_rss() {
  std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr)
    return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Peak resident memory since the last reset, in MiB.
long peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6)) / 1024;
  return -1;
}

// Load `path` into `image`; answer the growth of the peak resident memory
// during the load, in MiB.
long load_measured(Image &image, const fs::path &path) {
  EXPECT_TRUE(reset_peak_rss());
  const long before = peak_rss_mib();
  EXPECT_TRUE(image.load(path)) << path;
  return peak_rss_mib() - before;
}

// Images of 300 million pixels (1.2 GB as RGBA) cost only their result
// and what it is made from.
constexpr long k_huge_load_mib = 200;

// Sanitizers keep shadow memory for every byte the decoder touches, so
// the bound says nothing about the loader there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_memory_measurable = false;
#else
constexpr bool k_memory_measurable = true;
#endif

// Load `path` into `image` and check the growth of the peak resident
// memory against the bound where it can be measured.
void load_within_bound(Image &image, const fs::path &path) {
  const long grown = load_measured(image, path);
  if (k_memory_measurable) {
    EXPECT_LT(grown, k_huge_load_mib);
  }
}

TEST_F(ImageLoad, HugePngIsReducedWhileLoading) {
  // 20000 x 15000 in four quadrants of a 2-bit palette: red, green / blue,
  // white.  The quadrant edges fall on whole result pixels, so they stay
  // sharp.
  const PngKind kind = {2, PNG_COLOR_TYPE_PALETTE, false,
                        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, {}, nullptr};
  fs::path path = write_png("huge.png", kind, 20000, 15000, [](int y, png_bytep s) {
    const bool top = y < 7500;
    std::fill(s, s + 2500, png_byte(top ? 0x00 : 0xAA));
    std::fill(s + 2500, s + 5000, png_byte(top ? 0x55 : 0xFF));
  });
  Image image;
  load_within_bound(image, path);
  ASSERT_EQ(image.width, 2048);
  ASSERT_EQ(image.height, 1536);
  const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
             white = {255, 255, 255, 255};
  const struct {
    int32_t x, y;
    Rgba want;
  } probes[] = {{0, 0, red},        {1023, 767, red},   {1024, 767, green}, {2047, 0, green},
                {1023, 768, blue},  {0, 1535, blue},    {1024, 768, white}, {2047, 1535, white}};
  for (const auto &p : probes)
    EXPECT_EQ(image.at(p.x, p.y), p.want) << p.x << "," << p.y;
  fs::remove(path);
}

TEST_F(ImageLoad, HugeJpegIsDecodedReduced) {
  // 20000 x 15000, saved cheaply: a row stride of one pixel makes every
  // row of the source pixbuf start one pixel further along the same short
  // buffer, so pixel (x, y) is entry x + y: red below 17500, blue above.
  const int width = 20000, height = 15000;
  std::vector<guchar> diagonal(static_cast<size_t>(width + height) * 3);
  for (int t = 0; t < width + height; ++t) {
    diagonal[t * 3] = t < 17500 ? 255 : 0;
    diagonal[t * 3 + 2] = t < 17500 ? 0 : 255;
  }
  GdkPixbuf *pb = gdk_pixbuf_new_from_data(diagonal.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                           height, 3, nullptr, nullptr);
  ASSERT_NE(pb, nullptr);
  fs::path path = dir_ / "huge.jpg";
  ASSERT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "jpeg", nullptr, nullptr));
  g_object_unref(pb);
  Image image;
  load_within_bound(image, path);
  ASSERT_EQ(image.width, 2048);
  ASSERT_EQ(image.height, 1536);
  expect_near(image.at(0, 0), {255, 0, 0, 255}, 8, "top left");
  expect_near(image.at(0, 1535), {255, 0, 0, 255}, 8, "bottom left");
  expect_near(image.at(2047, 0), {0, 0, 255, 255}, 8, "top right");
  expect_near(image.at(2047, 1535), {0, 0, 255, 255}, 8, "bottom right");
  fs::remove(path);
}

TEST_F(ImageLoad, FormatsDecodeToStraightRgba) {
  const Rgba colour = {220, 30, 40, 255};
  struct Case {
    const char *name;
    const char *type;
    int tolerance;
  };
  const Case cases[] = {
      {"solid.png", "png", 0},
      {"solid.jpg", "jpeg", 8},
      {"solid.bmp", "bmp", 0},
      {"solid.webp", "webp", 8},
  };
  for (const Case &c : cases) {
    fs::path path = save(c.name, c.type, 5, 3, false, solid(colour));
    Image image;
    ASSERT_TRUE(image.load(path)) << c.name;
    EXPECT_EQ(image.width, 5) << c.name;
    EXPECT_EQ(image.height, 3) << c.name;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x)
        expect_near(image.at(x, y), colour, c.tolerance, c.name);
  }
}

TEST_F(ImageLoad, SemiTransparentPixelsKeepStraightColour) {
  const Rgba cases[] = {
      {200, 100, 50, 128}, {255, 255, 255, 1}, {10, 20, 30, 254}, {0, 0, 0, 0}};
  int i = 0;
  for (const Rgba &c : cases) {
    fs::path path = save("alpha" + std::to_string(i++) + ".png", "png", 2, 2, true, solid(c));
    Image image;
    ASSERT_TRUE(image.load(path));
    ASSERT_EQ(image.width, 2);
    EXPECT_EQ(image.at(1, 1), c);
  }
}

TEST_F(ImageLoad, AnimationGivesItsFirstFrame) {
  fs::path path = write_bytes("anim.gif", {std::begin(k_anim_gif), std::end(k_anim_gif)});
  Image image;
  ASSERT_TRUE(image.load(path));
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(image.at(x, y), (Rgba{255, 0, 0, 255}));
}

TEST_F(ImageLoad, NonAsciiPathOpensTheRightFile) {
  save("bild-\xC3\xBC-\xE7\x94\xBB\xE5\x83\x8F.png", "png", 3, 7, false,
       solid({1, 2, 3, 255}));
  save("bild-u-.png", "png", 9, 9, false, solid({9, 9, 9, 255}));
  Image image;
  ASSERT_TRUE(image.load(dir_ / "bild-\xC3\xBC-\xE7\x94\xBB\xE5\x83\x8F.png"));
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 7);
  EXPECT_EQ(image.at(2, 6), (Rgba{1, 2, 3, 255}));
}

TEST_F(ImageLoad, FailuresLeaveOutputsUntouched) {
  std::vector<uint8_t> png = read_bytes(save("noise.png", "png", 64, 64, false, noise()));
  std::vector<uint8_t> jpeg = read_bytes(save("noise.jpg", "jpeg", 64, 64, false, noise()));
  std::vector<uint8_t> gif(std::begin(k_anim_gif), std::end(k_anim_gif));
  std::vector<uint8_t> png_header(png.begin(), png.begin() + 8);
  png_header.resize(4096, 0xA5);
  std::vector<uint8_t> flipped = png;
  for (size_t i = 64; i < flipped.size(); i += 7)
    flipped[i] ^= 0x5A;
  fs::create_directory(dir_ / "a-directory.png");
  const fs::path cases[] = {
      dir_ / "missing.png",
      dir_ / "a-directory.png",
      write_bytes("empty.png", {}),
      write_bytes("text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}),
      write_bytes("truncated.png", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)}),
      write_bytes("truncated.jpg", {jpeg.begin(), jpeg.begin() + 200}),
      write_bytes("truncated.gif", {gif.begin(), gif.begin() + 40}),
      write_bytes("header-only.png", {png.begin(), png.begin() + 40}),
      write_bytes("garbage-after-header.png", png_header),
      write_bytes("corrupt.png", flipped),
  };
  for (const fs::path &path : cases) {
    uint8_t sentinel = 0;
    uint8_t *pixels = &sentinel;
    int32_t width = -7;
    int32_t height = -9;
    EXPECT_FALSE(vesk_image_load_file(path.c_str(), &pixels, &width, &height)) << path;
    EXPECT_EQ(pixels, &sentinel) << path;
    EXPECT_EQ(width, -7) << path;
    EXPECT_EQ(height, -9) << path;
  }
  uint8_t *pixels = nullptr;
  int32_t width = -7;
  int32_t height = -9;
  const std::string good = (dir_ / "noise.png").string();
  EXPECT_FALSE(vesk_image_load_file(nullptr, &pixels, &width, &height));
  EXPECT_FALSE(vesk_image_load_file("", &pixels, &width, &height));
  EXPECT_FALSE(vesk_image_load_file(good.c_str(), nullptr, &width, &height));
  EXPECT_FALSE(vesk_image_load_file(good.c_str(), &pixels, nullptr, &height));
  EXPECT_FALSE(vesk_image_load_file(good.c_str(), &pixels, &width, nullptr));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -9);
}

TEST_F(ImageLoad, OversizedSourceIsRefusedBeforeDecoding) {
  // A PNG header claiming 40000 x 40000 pixels, with no pixel data.
  fs::path small = save("small.png", "png", 1, 1, false, solid({0, 0, 0, 255}));
  std::vector<uint8_t> bytes = read_bytes(small);
  ASSERT_GT(bytes.size(), 33U);
  const uint8_t side[4] = {0x00, 0x00, 0x9C, 0x40};
  std::copy(side, side + 4, bytes.begin() + 16);
  std::copy(side, side + 4, bytes.begin() + 20);
  uint32_t crc = png_crc(&bytes[12], 17); // chunk type and IHDR data
  for (int i = 0; i < 4; ++i)
    bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  fs::path path = write_bytes("huge-header.png", bytes);
  Image image;
  EXPECT_FALSE(image.load(path));
  EXPECT_EQ(image.pixels, nullptr);
}

} // namespace
