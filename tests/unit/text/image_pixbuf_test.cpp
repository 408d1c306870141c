// Image file loading through gdk-pixbuf.  The files are written at test
// time into a private directory, with gdk-pixbuf's own savers; only the
// animated GIF, which gdk-pixbuf cannot write, is spelled out in bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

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
