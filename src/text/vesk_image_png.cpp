// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files through libpng: snapshots written into memory, and files read
// one row at a time and reduced while they are decoded: each row is added into area-averaged sums of the result
// and dropped, so a source of any size costs one row and the sums, never
// the whole image (gdk-pixbuf's PNG loader holds every source pixel before
// it scales).  Interlaced files arrive as seven sub-images whose pixels are
// added at their own places.  Reading runs on the caller's thread, under the
// media lock the image loader holds; writing takes no lock, since it shares
// nothing between calls.

#include "text/vesk_image_png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "text/vesk_text.h"

namespace {

constexpr size_t k_signature_size = 8;

// Where one source row or column falls in the result: the first cell it
// covers and the share of that cell it fills, then its share of the next
// cell (0 when it stays inside one).  The shares of every source line that
// meets a cell add up to 1.
struct png_span {
  int32_t cell;
  float first;
  float second;
};

// Source line i of `source` lines, reduced to `result` lines: in units
// where a result cell is `source` long the line covers [i * result,
// (i + 1) * result), which meets at most two cells since result <= source.
png_span span_of(int64_t i, int64_t source, int64_t result) {
  const int64_t start = i * result;
  const int64_t end = start + result;
  const int64_t cell = start / source;
  const int64_t edge = (cell + 1) * source;
  const float unit = static_cast<float>(source);
  if (end <= edge)
    return {static_cast<int32_t>(cell), static_cast<float>(result) / unit, 0.0f};
  return {static_cast<int32_t>(cell), static_cast<float>(edge - start) / unit,
          static_cast<float>(end - edge) / unit};
}

// One load.  Everything allocated hangs off it so that a libpng error,
// which jumps out of the decoding function, leaks nothing.
struct png_job {
  png_structp png;
  png_infop info;
  int32_t source_width;
  int32_t source_height;
  int32_t width;        // of the result
  int32_t height;
  uint8_t *row;         // one decoded row: RGBA, 8 bits a sample
  png_span *columns;    // per source column, when reducing
  float *line;          // width x 4 sums of the current source row
  float *sums;          // width x height x 4 sums, when reducing: colour
                        // times alpha, then alpha, each times its share
  uint8_t *pixels;      // the result, straight RGBA
};

bool reducing(const png_job *job) {
  return job->width != job->source_width || job->height != job->source_height;
}

// Add the `count` pixels of job->row to the result: they belong to source
// row y, at columns x0, x0 + dx, ...
void take_row(png_job *job, int32_t y, int32_t x0, int32_t dx, int32_t count) {
  const uint8_t *src = job->row;
  if (!reducing(job)) {
    uint8_t *dst = job->pixels + static_cast<size_t>(y) * job->width * 4;
    for (int32_t k = 0; k < count; ++k)
      std::memcpy(dst + static_cast<size_t>(x0 + k * dx) * 4, src + static_cast<size_t>(k) * 4,
                  4);
    return;
  }
  // Written out per channel: this loop runs once per source pixel.
  float *line = job->line;
  const png_span *columns = job->columns;
  std::fill(line, line + static_cast<size_t>(job->width) * 4, 0.0f);
  for (int32_t k = 0; k < count; ++k, src += 4) {
    if (src[3] == 0)
      continue;
    const png_span span = columns[x0 + k * dx];
    const float alpha = src[3] * (1.0f / 255.0f);
    float *cell = line + static_cast<size_t>(span.cell) * 4;
    float share = span.first * alpha;
    cell[0] += src[0] * share;
    cell[1] += src[1] * share;
    cell[2] += src[2] * share;
    cell[3] += share;
    if (span.second > 0.0f) {
      share = span.second * alpha;
      cell[4] += src[0] * share;
      cell[5] += src[1] * share;
      cell[6] += src[2] * share;
      cell[7] += share;
    }
  }
  const png_span rows = span_of(y, job->source_height, job->height);
  const size_t n = static_cast<size_t>(job->width) * 4;
  float *first = job->sums + static_cast<size_t>(rows.cell) * n;
  for (size_t i = 0; i < n; ++i)
    first[i] += line[i] * rows.first;
  if (rows.second > 0.0f) {
    float *second = first + n;
    for (size_t i = 0; i < n; ++i)
      second[i] += line[i] * rows.second;
  }
}

uint8_t to_byte(float value) {
  return static_cast<uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// Straight RGBA from the sums: alpha is the mean alpha, colour the mean
// colour weighted by alpha, so transparent pixels lend no colour.
void finish_sums(png_job *job) {
  const size_t count = static_cast<size_t>(job->width) * job->height;
  for (size_t i = 0; i < count; ++i) {
    const float *s = job->sums + i * 4;
    uint8_t *p = job->pixels + i * 4;
    for (int c = 0; c < 3; ++c)
      p[c] = s[3] > 0.0f ? to_byte(s[c] / s[3]) : 0;
    p[3] = to_byte(s[3] * 255.0f);
  }
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_png_warning(png_structp, png_const_charp) {}

// Size the result and make its buffers once the header is known.
bool prepare(png_job *job, int32_t max_side) {
  vesk_image_fit_bounds(job->source_width, job->source_height, max_side, &job->width,
                        &job->height);
  if (job->width < 1 || job->height < 1)
    return false;
  const size_t result = static_cast<size_t>(job->width) * job->height;
  job->row = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(job->source_width) * 4));
  job->pixels = static_cast<uint8_t *>(std::calloc(result, 4));
  if (job->row == nullptr || job->pixels == nullptr)
    return false;
  if (!reducing(job))
    return true;
  job->columns = static_cast<png_span *>(
      std::malloc(sizeof(png_span) * static_cast<size_t>(job->source_width)));
  job->line = static_cast<float *>(std::malloc(sizeof(float) * 4 * job->width));
  job->sums = static_cast<float *>(std::calloc(result * 4, sizeof(float)));
  if (job->columns == nullptr || job->line == nullptr || job->sums == nullptr)
    return false;
  for (int32_t x = 0; x < job->source_width; ++x)
    job->columns[x] = span_of(x, job->source_width, job->width);
  return true;
}

// Every call into libpng happens here: its errors jump back to the
// setjmp, so this function owns nothing that would need unwinding.
bool decode(png_job *job, std::FILE *file, int32_t max_side) {
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png)) != 0)
    return false;
  png_init_io(png, file);
  png_read_info(png, info);
  // Palettes, low bit depths, grey and transparency keys all become 8-bit
  // RGBA; 16-bit samples are rounded.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width < 1 || height < 1 || png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
    return false;
  job->source_width = static_cast<int32_t>(width);
  job->source_height = static_cast<int32_t>(height);
  if (!prepare(job, max_side))
    return false;
  // Without libpng's own interlace handling, an interlaced file is read as
  // its passes, each a small image of its own.
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  const int passes = interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    const png_uint_32 cols = interlaced ? PNG_PASS_COLS(width, pass) : width;
    if (rows == 0 || cols == 0)
      continue;
    const int32_t x0 = interlaced ? static_cast<int32_t>(PNG_COL_FROM_PASS_COL(0, pass)) : 0;
    const int32_t dx =
        interlaced ? static_cast<int32_t>(PNG_COL_FROM_PASS_COL(1, pass)) - x0 : 1;
    for (png_uint_32 j = 0; j < rows; ++j) {
      png_read_row(png, job->row, nullptr);
      const png_uint_32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(j, pass) : j;
      take_row(job, static_cast<int32_t>(y), x0, dx, static_cast<int32_t>(cols));
    }
  }
  // A file is complete only once its end chunk has been read.
  png_read_end(png, nullptr);
  if (reducing(job))
    finish_sums(job);
  return true;
}

// The PNG file being written: a malloc'd buffer that doubles as it fills.
struct png_sink {
  uint8_t *bytes;
  size_t size;
  size_t capacity;
};

void on_png_write(png_structp png, png_bytep data, size_t length) {
  auto *sink = static_cast<png_sink *>(png_get_io_ptr(png));
  if (length > sink->capacity - sink->size) {
    size_t capacity = std::max(sink->capacity * 2, sink->size + length);
    auto *grown = static_cast<uint8_t *>(std::realloc(sink->bytes, capacity));
    if (grown == nullptr)
      png_error(png, "out of memory");
    sink->bytes = grown;
    sink->capacity = capacity;
  }
  std::memcpy(sink->bytes + sink->size, data, length);
  sink->size += length;
}

void on_png_flush(png_structp) {}

// As decode: every libpng call here, nothing to unwind after a jump.
bool encode(png_structp png, png_infop info, png_sink *sink, const uint8_t *rgba,
            int32_t width, int32_t height) {
  if (setjmp(png_jmpbuf(png)) != 0)
    return false;
  png_set_write_fn(png, sink, on_png_write, on_png_flush);
  // Snapshots are written while Emacs waits: speed matters more than the
  // last few per cent of size.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; ++y)
    png_write_row(png, rgba + stride * static_cast<size_t>(y));
  png_write_end(png, nullptr);
  return true;
}

} // namespace

uint8_t *vesk_image_encode_png(const uint8_t *rgba, int32_t width, int32_t height,
                               uint64_t *size) noexcept {
  if (rgba == nullptr || size == nullptr || width < 1 || height < 1 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > UINT32_MAX)
    return nullptr;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (png == nullptr)
    return nullptr;
  png_infop info = png_create_info_struct(png);
  png_sink sink = {};
  const bool ok = info != nullptr && encode(png, info, &sink, rgba, width, height);
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    std::free(sink.bytes);
    return nullptr;
  }
  *size = sink.size;
  return sink.bytes;
}

bool vesk_png_sniff(std::FILE *file) noexcept {
  png_byte head[k_signature_size] = {};
  const bool png = std::fread(head, 1, k_signature_size, file) == k_signature_size &&
                   png_sig_cmp(head, 0, k_signature_size) == 0;
  std::rewind(file);
  return png;
}

bool vesk_png_load(std::FILE *file, int32_t max_side, uint8_t **pixels, int32_t *width,
                   int32_t *height) noexcept {
  png_job job = {};
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (job.png == nullptr)
    return false;
  job.info = png_create_info_struct(job.png);
  std::rewind(file);
  const bool ok = job.info != nullptr && decode(&job, file, max_side);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  std::free(job.row);
  std::free(job.columns);
  std::free(job.line);
  std::free(job.sums);
  if (!ok) {
    std::free(job.pixels);
    return false;
  }
  *pixels = job.pixels;
  *width = job.width;
  *height = job.height;
  return true;
}
