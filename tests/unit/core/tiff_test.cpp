// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF encoder's files, read back through libtiff from memory, and its
// refusals.
#include "core/vesk_tiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FreeDeleter {
  void operator()(uint8_t *p) const { std::free(p); }
};
using Encoded = std::unique_ptr<uint8_t, FreeDeleter>;

struct TiffCloser {
  void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A read-only in-memory file for TIFFClientOpen.
struct MemFile {
  const uint8_t *data;
  uint64_t size;
  uint64_t pos;
};

tmsize_t mem_read(thandle_t handle, void *buf, tmsize_t n) {
  auto *f = static_cast<MemFile *>(handle);
  if (n < 0 || f->pos > f->size)
    return 0;
  const uint64_t take =
      std::min<uint64_t>(static_cast<uint64_t>(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t, void *, tmsize_t) { return 0; }

toff_t mem_seek(thandle_t handle, toff_t offset, int whence) {
  auto *f = static_cast<MemFile *>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = f->pos;
  else if (whence == SEEK_END)
    base = f->size;
  f->pos = base + offset;
  return f->pos;
}

int mem_close(thandle_t) { return 0; }

toff_t mem_size(thandle_t handle) {
  return static_cast<MemFile *>(handle)->size;
}

int mem_map(thandle_t, void **, toff_t *) { return 0; }

void mem_unmap(thandle_t, void *, toff_t) {}

// "c" keeps libtiff from splitting the one strip into virtual ones on read,
// so the strip tags come back as written.
TiffHandle open_tiff(MemFile *file) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  return TiffHandle(TIFFClientOpen("encoded", "rc", file, mem_read, mem_write,
                                   mem_seek, mem_close, mem_size, mem_map,
                                   mem_unmap));
}

// Every RGBA byte differs by pixel and channel, covers 0 and 255 in larger
// images, and alpha is distinct from R, G and B so keeping it would show.
uint8_t pattern(uint64_t pixel, int channel) {
  return static_cast<uint8_t>(pixel * 7 + static_cast<uint64_t>(channel) * 85);
}

std::vector<uint8_t> patterned_rgba(int32_t width, int32_t height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  std::vector<uint8_t> rgba(pixels * 4);
  for (uint64_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 4; ++c)
      rgba[i * 4 + c] = pattern(i, c);
  return rgba;
}

// Checks the tags a reader needs to take the file as W x H 8-bit RGB in one
// uncompressed chunky strip.
void expect_rgb_fields(TIFF *tif, uint32_t width, uint32_t height) {
  uint32_t w = 0, h = 0, rows = 0;
  uint16_t spp = 0, bits = 0, compression = 0, photometric = 0, planar = 0;
  uint64_t *strip_bytes = nullptr;
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &strip_bytes), 1);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(compression, COMPRESSION_NONE);
  EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(rows, height);
  EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
  EXPECT_EQ(strip_bytes[0], uint64_t{width} * height * 3);
  EXPECT_EQ(TIFFScanlineSize64(tif), uint64_t{width} * 3);
  EXPECT_NE(TIFFLastDirectory(tif), 0);
}

struct Size {
  int32_t width;
  int32_t height;
};

void PrintTo(const Size &s, std::ostream *os) { *os << s.width << 'x' << s.height; }

class TiffReadsBack : public ::testing::TestWithParam<Size> {};

TEST_P(TiffReadsBack, EveryPixelThroughLibtiff) {
  const auto [width, height] = GetParam();
  const std::vector<uint8_t> rgba = patterned_rgba(width, height);
  uint64_t size = 0;
  Encoded file(vesk_encode_tiff_rgb24(rgba.data(), width, height, &size));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(size, uint64_t{152} + uint64_t(width) * height * 3);

  MemFile mem{file.get(), size, 0};
  TiffHandle tif = open_tiff(&mem);
  ASSERT_NE(tif, nullptr);
  expect_rgb_fields(tif.get(), width, height);

  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y < height; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), y, 0), 1) << "row " << y;
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(row[x * 3 + c], pattern(uint64_t(y) * width + x, c))
            << "x " << x << " y " << y << " channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TiffReadsBack,
                         ::testing::Values(Size{1, 1}, Size{1, 7}, Size{7, 1},
                                           Size{3, 2}, Size{17, 5},
                                           Size{257, 3}, Size{64, 64}));

// The whole file for one pixel, byte for byte.
TEST(TiffEncode, OnePixelFileIsExactLayout) {
  const uint8_t rgba[4] = {10, 20, 30, 40};
  const uint8_t expected[155] = {
      'I',  'I',  42, 0, 8, 0, 0, 0,               // header
      11,   0,                                     // entry count
      0x00, 0x01, 4,  0, 1, 0, 0, 0, 1,   0, 0, 0, // ImageWidth 1
      0x01, 0x01, 4,  0, 1, 0, 0, 0, 1,   0, 0, 0, // ImageLength 1
      0x02, 0x01, 3,  0, 3, 0, 0, 0, 146, 0, 0, 0, // BitsPerSample at 146
      0x03, 0x01, 3,  0, 1, 0, 0, 0, 1,   0, 0, 0, // Compression none
      0x06, 0x01, 3,  0, 1, 0, 0, 0, 2,   0, 0, 0, // Photometric RGB
      0x11, 0x01, 4,  0, 1, 0, 0, 0, 152, 0, 0, 0, // StripOffsets 152
      0x15, 0x01, 3,  0, 1, 0, 0, 0, 3,   0, 0, 0, // SamplesPerPixel 3
      0x16, 0x01, 4,  0, 1, 0, 0, 0, 1,   0, 0, 0, // RowsPerStrip 1
      0x17, 0x01, 4,  0, 1, 0, 0, 0, 3,   0, 0, 0, // StripByteCounts 3
      0x1c, 0x01, 3,  0, 1, 0, 0, 0, 1,   0, 0, 0, // PlanarConfiguration 1
      0x28, 0x01, 3,  0, 1, 0, 0, 0, 1,   0, 0, 0, // ResolutionUnit 1
      0,    0,    0,  0,                           // no next directory
      8,    0,    8,  0, 8, 0,                     // BitsPerSample values
      10,   20,   30,                              // the pixel, alpha dropped
  };
  uint64_t size = 0;
  Encoded file(vesk_encode_tiff_rgb24(rgba, 1, 1, &size));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(size, sizeof expected);
  EXPECT_EQ(std::memcmp(file.get(), expected, sizeof expected), 0);
}

TEST(TiffEncode, LargeImageSizeAndLastPixel) {
  constexpr int32_t k_side = 4096;
  std::vector<uint8_t> rgba(size_t{k_side} * k_side * 4, 0x55);
  const size_t last = rgba.size() - 4;
  rgba[0] = 1;
  rgba[1] = 2;
  rgba[2] = 3;
  rgba[last] = 255;
  rgba[last + 1] = 0;
  rgba[last + 2] = 7;
  rgba[last + 3] = 9;
  uint64_t size = 0;
  Encoded file(vesk_encode_tiff_rgb24(rgba.data(), k_side, k_side, &size));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(size, 50331800u);

  MemFile mem{file.get(), size, 0};
  TiffHandle tif = open_tiff(&mem);
  ASSERT_NE(tif, nullptr);
  expect_rgb_fields(tif.get(), k_side, k_side);
  std::vector<uint8_t> row(size_t{k_side} * 3);
  ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), 0, 0), 1);
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(row[1], 2);
  EXPECT_EQ(row[2], 3);
  ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), k_side - 1, 0), 1);
  EXPECT_EQ(row[row.size() - 3], 255);
  EXPECT_EQ(row[row.size() - 2], 0);
  EXPECT_EQ(row[row.size() - 1], 7);
}

struct Refusal {
  const char *why;
  bool null_pixels;
  bool null_out_size;
  int32_t width;
  int32_t height;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.why; }

class TiffRefuses : public ::testing::TestWithParam<Refusal> {};

// The dummy buffer is far smaller than any refused image: an encoder that
// reads pixels before refusing overruns it.
TEST_P(TiffRefuses, AnswersNullAndLeavesOutSize) {
  const Refusal r = GetParam();
  SCOPED_TRACE(r.why);
  const uint8_t dummy[16] = {};
  constexpr uint64_t k_untouched = 0xDEADBEEFCAFEF00Du;
  uint64_t size = k_untouched;
  Encoded file(vesk_encode_tiff_rgb24(r.null_pixels ? nullptr : dummy, r.width,
                                      r.height,
                                      r.null_out_size ? nullptr : &size));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(size, k_untouched);
}

// 1431655714 pixels (file 4294967294 bytes) is the largest image accepted;
// the smallest refused has strip bytes 4294967145.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TiffRefuses,
    ::testing::Values(
        Refusal{"null pixels", true, false, 1, 1},
        Refusal{"null out_size", false, true, 1, 1},
        Refusal{"zero width", false, false, 0, 1},
        Refusal{"zero height", false, false, 1, 0},
        Refusal{"negative width", false, false, -1, 1},
        Refusal{"negative height", false, false, 1, -1},
        Refusal{"most negative", false, false, INT32_MIN, INT32_MIN},
        Refusal{"largest sizes", false, false, INT32_MAX, INT32_MAX},
        Refusal{"pixel count wraps 32 bits", false, false, 65536, 65536},
        Refusal{"strip bytes wrap to 2", false, false, 2, 715827883},
        Refusal{"smallest refused, wide", false, false, 1431655715, 1},
        Refusal{"smallest refused, tall", false, false, 1, 1431655715},
        Refusal{"smallest refused, both", false, false, 5, 286331143},
        Refusal{"strip fits, file does not", false, false, 5, 286331153}));

} // namespace
