// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes pixel staging: the "pixels" provider's present and present-file
// with any argument types, sizes, formats and strides (the staged frame
// then goes to the GPU through a small grab), uploads through the host
// API with a source buffer of exactly the size the call promises, and the
// pixel helpers over a fuzzed buffer.  Anything the calls accept must be
// read and written within bounds.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_reader.h"
#include "gpu/vesk_gpu.h"
#include "module/vesk_surface.h"
#include "providers/vesk_providers.h"
#include "text/vesk_text.h"

namespace {

const vesk_provider_vtable &px = vesk_provider_pixels_vtable;

void no_redraw(vesk_surface *) {}
void plain_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->scale = 1;
}
const vesk_host_api k_api = {VESK_ABI_VERSION, sizeof(vesk_host_api), nullptr, no_redraw,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             plain_state};

// One provider state for the whole run, on a headless GPU context.
void *pixels_state() {
  static void *state = [] {
    static vesk_gpu_context gpu = {};
    if (!vesk_gpu_device_init_headless() || !vesk_gpu_thread_attach(0, &gpu))
      std::abort();
    void *s = px.create(nullptr, &k_api, &gpu, nullptr);
    if (s == nullptr)
      std::abort();
    return s;
  }();
  return state;
}

// A call argument of a fuzzed type; strings and bytes point into `payload`.
vesk_val value(fuzz_reader &r, std::vector<uint8_t> &payload) {
  vesk_val v = {};
  v.type = r.take<uint8_t>() % 8;
  int64_t raw = r.take<int64_t>();
  switch (v.type) {
  case VESK_VAL_INTEGER:
    v.u.integer = raw;
    break;
  case VESK_VAL_FLOAT:
    std::memcpy(&v.u.number, &raw, sizeof raw);
    break;
  case VESK_VAL_STRING:
  case VESK_VAL_BYTES:
    v.u.bytes = payload.data();
    v.length = raw & 1 ? static_cast<int64_t>(payload.size()) - 1 : 0;
    break;
  default:
    break;
  }
  return v;
}

void provider_call(fuzz_reader &r, bool from_file) {
  uint8_t nargs = r.take<uint8_t>() % 6;
  bool grab = r.take<uint8_t>() & 1;
  vesk_val args[5] = {};
  std::vector<uint8_t> payload;
  fuzz_reader rest = r;
  for (int i = 0; i < 5; i++)
    rest.take<std::array<uint8_t, 9>>();
  payload.assign(rest.data, rest.data + rest.size);
  payload.push_back(0); // strings arrive NUL-terminated
  for (auto &a : args)
    a = value(r, payload);
  static const std::string path = "/tmp/vesk-pixels-fuzz-" + std::to_string(getpid());
  if (from_file) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
      return;
    std::fwrite(payload.data(), 1, payload.size() - 1, f);
    std::fclose(f);
    args[0].type = VESK_VAL_STRING;
    args[0].u.string = const_cast<char *>(path.c_str());
  }
  char error[VESK_CALL_ERROR_SIZE];
  vesk_val result = {};
  bool ok = px.call(pixels_state(), from_file ? "present-file" : "present", args, nargs,
                    &result, error, sizeof error);
  if (ok && grab) {
    uint8_t out[3 * 2 * 4];
    px.grab_rgba(pixels_state(), 3, 2, out);
  }
}

void host_upload(fuzz_reader &r) {
  static vesk_surface *surface = vesk_surface_alloc(&px);
  int32_t width = r.take<int16_t>(), height = r.take<int16_t>();
  int32_t stride = r.take<int32_t>(), format = r.take<int8_t>();
  // The source holds what the arguments promise: height rows, stride
  // apart, the last one as long as a packed row.
  int64_t row = static_cast<int64_t>(width) * vesk_format_stride_bpp(format);
  int64_t step = stride > 0 ? stride : row;
  int64_t need = width > 0 && height > 0 ? (height - 1) * step + row : 1;
  if (need > (int64_t{1} << 26))
    return;
  std::vector<uint8_t> src(static_cast<size_t>(need > 0 ? need : 1));
  r.fill(src.data(), src.size());
  abi_upload_pixels(surface, src.data(), width, height, stride, format);
}

void helpers(fuzz_reader &r) {
  int32_t width = r.take<uint8_t>(), height = r.take<uint8_t>();
  uint8_t flags = r.take<uint8_t>();
  int32_t fit[3] = {r.take<int32_t>(), r.take<int32_t>(), r.take<int32_t>()};
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  r.fill(pixels.data(), pixels.size());
  bool is_color = true;
  vesk_text_finalize_pixels(pixels.data(), width, height, flags & 1, flags & 2, &is_color);
  vesk_rgba_normalize(pixels.data(), pixels.size() / 4, flags & 4, flags & 8);
  int32_t w = -1, h = -1;
  vesk_image_fit_bounds(fit[0], fit[1], fit[2], &w, &h);
  bool empty = fit[0] <= 0 || fit[1] <= 0;
  if (empty ? (w != 0 || h != 0)
            : (w < 1 || h < 1 || (fit[2] > 0 && (w > fit[2] || h > fit[2]))))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_reader r = {data, size};
  switch (r.take<uint8_t>() % 4) {
  case 0:
    provider_call(r, false);
    break;
  case 1:
    provider_call(r, true);
    break;
  case 2:
    host_upload(r);
    break;
  default:
    helpers(r);
    break;
  }
  return 0;
}
