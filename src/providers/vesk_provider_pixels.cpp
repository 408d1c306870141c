// SPDX-License-Identifier: GPL-3.0-or-later
// The "pixels" provider: shows the latest frame Lisp handed over, as bytes
// or as a raw pixel file, stretched over the surface on its background.
// px_call runs on the Emacs main thread and hands each frame to the pixel
// pipeline before it answers (the pipeline takes uploads from any thread,
// so the caller's bytes are read once and not copied again); render,
// grab, resize and needs_redraw run on the render thread.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vesk_pixel_formats.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_platform.h"
#include "providers/vesk_providers.h"

namespace {

struct px_state {
  vesk_surface *surface;
  const vesk_host_api *host_api;
  vesk_gpu_px *gpu;
  vesk_buffer converted;   // main thread: a frame in another layout, as RGBA
  vesk_buffer file_buffer; // main thread: scratch for raw file reads
  // Frames handed over, and their count when one was last drawn.
  std::atomic<uint64_t> presented_seq, shown_seq;
};

constexpr int32_t k_max_side = 8192;

const char k_present_usage[] = "pixels present requires (bytes width height format [stride])";
const char k_file_usage[] = "pixels present-file requires (path width height format [stride])";
const char k_bad_dimensions[] = "Invalid pixel buffer dimensions";
const char k_bad_buffer[] = "Invalid pixel buffer dimensions or byte length";
const char k_out_of_memory[] = "Out of memory";

void fail(char *error, uint64_t size, const char *message) noexcept {
  if (error != nullptr && size > 0)
    std::snprintf(error, size, "%s", message);
}

// WIDTH and HEIGHT: integers, or floats truncated toward zero; else 0.
int64_t dimension(const vesk_val *v) noexcept {
  if (v->type == VESK_VAL_INTEGER)
    return v->u.integer;
  if (v->type == VESK_VAL_FLOAT && std::isfinite(v->u.number) &&
      std::fabs(v->u.number) < 1e15)
    return static_cast<int64_t>(v->u.number);
  return 0;
}

int32_t format_code(const vesk_val *v) noexcept {
  if (v->type != VESK_VAL_INTEGER || v->u.integer < INT32_MIN || v->u.integer > INT32_MAX)
    return VESK_FORMAT_RGBA;
  return static_cast<int32_t>(v->u.integer);
}

int64_t stride_arg(const vesk_val args[], uint64_t nargs) noexcept {
  return nargs >= 5 && args[4].type == VESK_VAL_INTEGER ? args[4].u.integer : 0;
}

bool side_ok(int64_t side) noexcept { return side >= 1 && side <= k_max_side; }

// Row length in bytes for the given stride; 0 when the stride is too small.
int64_t row_stride(int64_t width, int32_t format, int64_t stride) noexcept {
  int64_t packed = width * vesk_format_stride_bpp(format);
  if (stride <= 0)
    return packed;
  // Beyond this, stride times a height would overflow the size checks.
  if (stride > INT64_MAX / k_max_side)
    return 0;
  return stride < packed ? 0 : stride;
}

void request_redraw(px_state *s) noexcept {
  if (s->host_api != nullptr && s->host_api->request_redraw != nullptr)
    s->host_api->request_redraw(s->surface);
}

// Hands the frame to the pixel pipeline: tightly packed RGBA as it is, any
// other layout converted first.
bool px_take_bytes(px_state *s, const uint8_t *src, int64_t src_len, int64_t width,
                   int64_t height, int32_t format, int64_t stride, char *error,
                   uint64_t error_size) noexcept {
  int64_t row = side_ok(width) && side_ok(height) ? row_stride(width, format, stride) : 0;
  if (src == nullptr || row == 0 || src_len < row * height) {
    fail(error, error_size, k_bad_buffer);
    return false;
  }
  const uint8_t *rgba = src;
  if (format != VESK_FORMAT_RGBA || row != width * 4) {
    if (!vesk_buffer_grow(&s->converted, static_cast<size_t>(width * height * 4))) {
      fail(error, error_size, k_out_of_memory);
      return false;
    }
    vesk_convert_to_rgba(s->converted.data, src, static_cast<int32_t>(width),
                         static_cast<int32_t>(height), row, format);
    rgba = s->converted.data;
  }
  if (!vesk_gpu_px_upload(s->gpu, rgba, static_cast<int32_t>(width),
                          static_cast<int32_t>(height))) {
    fail(error, error_size, k_out_of_memory);
    return false;
  }
  s->presented_seq.fetch_add(1);
  request_redraw(s);
  return true;
}

bool present(px_state *s, const vesk_val args[], uint64_t nargs, vesk_val *result,
             char *error, uint64_t error_size) noexcept {
  if (nargs < 4) {
    fail(error, error_size, k_present_usage);
    return false;
  }
  const vesk_val &data = args[0];
  const uint8_t *src = nullptr;
  int64_t len = 0;
  if ((data.type == VESK_VAL_STRING || data.type == VESK_VAL_BYTES) &&
      data.u.ptr != nullptr) {
    src = data.u.bytes;
    len = data.length > 0 ? data.length
          : data.type == VESK_VAL_STRING ? static_cast<int64_t>(std::strlen(data.u.string))
                                         : 0;
  }
  if (!px_take_bytes(s, src, len, dimension(&args[1]), dimension(&args[2]),
                      format_code(&args[3]), stride_arg(args, nargs), error,
                      error_size))
    return false;
  result->type = VESK_VAL_BOOL;
  result->u.boolean = 1;
  return true;
}

enum class file_read { ok, short_file, out_of_memory };

// Read exactly n bytes of `path` into the file buffer.  The buffer grows
// only as the file delivers bytes, so a short file (or none) costs what it
// holds, not what the arguments claim.
file_read read_file(px_state *s, const char *path, size_t n) noexcept {
  std::FILE *f = vesk_fopen_utf8(path, "rb");
  if (f == nullptr)
    return file_read::short_file;
  constexpr size_t k_first_step = size_t{1} << 20;
  size_t got = 0;
  file_read answer = file_read::short_file;
  while (true) {
    size_t want = got < k_first_step ? k_first_step : got * 2;
    want = want < n ? want : n;
    if (!vesk_buffer_grow(&s->file_buffer, want)) {
      answer = file_read::out_of_memory;
      break;
    }
    size_t asked = want - got;
    size_t step = std::fread(s->file_buffer.data + got, 1, asked, f);
    got += step;
    if (got == n) {
      answer = file_read::ok;
      break;
    }
    if (step < asked) // end of file or a read error
      break;
  }
  std::fclose(f);
  return answer;
}

bool present_file(px_state *s, const vesk_val args[], uint64_t nargs,
                  vesk_val *result, char *error, uint64_t error_size) noexcept {
  if (nargs < 4 || args[0].type != VESK_VAL_STRING || args[0].u.string == nullptr) {
    fail(error, error_size, k_file_usage);
    return false;
  }
  int64_t width = dimension(&args[1]), height = dimension(&args[2]);
  int32_t format = format_code(&args[3]);
  int64_t stride = stride_arg(args, nargs);
  int64_t row = side_ok(width) && side_ok(height) ? row_stride(width, format, stride) : 0;
  if (row == 0) {
    fail(error, error_size, k_bad_dimensions);
    return false;
  }
  size_t n = static_cast<size_t>(row * height);
  // The file buffer is touched only here, on the Emacs main thread.
  file_read read = read_file(s, args[0].u.string, n);
  if (read == file_read::out_of_memory) {
    fail(error, error_size, k_out_of_memory);
    return false;
  }
  if (read == file_read::short_file) {
    result->type = VESK_VAL_NIL;
    return true;
  }
  if (!px_take_bytes(s, s->file_buffer.data, static_cast<int64_t>(n), width, height, format,
                     stride, error, error_size))
    return false;
  result->type = VESK_VAL_BOOL;
  result->u.boolean = 1;
  return true;
}

vesk_clear_color clear_color(px_state *s) noexcept {
  vesk_surface_state st = {};
  st.scale = 1.0;
  if (s->host_api != nullptr && s->host_api->get_surface_state != nullptr)
    s->host_api->get_surface_state(s->surface, &st);
  return {st.bg_r, st.bg_g, st.bg_b, st.transparent ? 0.0f : st.bg_a};
}

void *px_create(vesk_surface *surface, const vesk_host_api *host_api,
                const vesk_gpu_context *gpu, const char *) noexcept {
  if (gpu == nullptr)
    return nullptr;
  auto *s = new (std::nothrow) px_state();
  if (s == nullptr)
    return nullptr;
  s->surface = surface;
  s->host_api = host_api;
  s->gpu = vesk_gpu_px_create(gpu);
  if (s->gpu == nullptr) {
    delete s;
    return nullptr;
  }
  return s;
}

void px_resize(void *state, int32_t width, int32_t height, double) noexcept {
  auto *s = static_cast<px_state *>(state);
  if (s->gpu != nullptr)
    vesk_gpu_px_resize(s->gpu, width, height);
}

bool px_render(void *state, int32_t width, int32_t height, bool to_window) noexcept {
  auto *s = static_cast<px_state *>(state);
  if (s == nullptr || s->gpu == nullptr || !to_window || width < 1 || height < 1)
    return false;
  uint64_t seq = s->presented_seq.load();
  vesk_clear_color clear = clear_color(s);
  bool drawn = vesk_gpu_px_render(s->gpu, width, height, &clear);
  s->shown_seq.store(seq);
  return drawn;
}

bool px_grab_rgba(void *state, int32_t width, int32_t height, uint8_t *out) noexcept {
  auto *s = static_cast<px_state *>(state);
  if (s == nullptr || s->gpu == nullptr || out == nullptr || width < 1 || height < 1)
    return false;
  uint64_t seq = s->presented_seq.load();
  vesk_clear_color clear = clear_color(s);
  bool drawn = vesk_gpu_px_grab(s->gpu, width, height, &clear, out);
  s->shown_seq.store(seq);
  return drawn;
}

bool px_needs_redraw(void *state) noexcept {
  auto *s = static_cast<px_state *>(state);
  return s->presented_seq.load() != s->shown_seq.load();
}

void px_destroy(void *state) noexcept {
  auto *s = static_cast<px_state *>(state);
  if (s == nullptr)
    return;
  vesk_gpu_px_destroy(s->gpu);
  std::free(s->converted.data);
  std::free(s->file_buffer.data);
  delete s;
}

bool px_call(void *state, const char *method, const vesk_val args[],
             uint64_t nargs, vesk_val *result, char *error, uint64_t error_size) noexcept {
  auto *s = static_cast<px_state *>(state);
  if (std::strcmp(method, "present") == 0)
    return present(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "present-file") == 0)
    return present_file(s, args, nargs, result, error, error_size);
  if (error != nullptr && error_size > 0)
    std::snprintf(error, error_size, "Unknown pixels method: %s", method);
  return false;
}

} // namespace

const vesk_provider_vtable vesk_provider_pixels_vtable = {
    VESK_ABI_VERSION, "pixels",        px_create, px_resize, px_render,
    px_grab_rgba,     nullptr,         px_destroy, px_needs_redraw, px_call,
};
