// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the TIFF encoder's arguments: any width and height with a source
// of exactly width x height pixels (a refused size gets a one-pixel source,
// which must not be read).  An accepted image must come back as the
// 152-byte header plus its RGB bytes, the width, height and strip size in
// their entries.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/vesk_tiff.h"
#include "fuzz_reader.h"

namespace {

uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_reader r = {data, size};
  int32_t width = r.take<int32_t>(), height = r.take<int32_t>();
  bool null_size = r.take<uint8_t>() == 0xff;
  uint64_t pixels = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
  // Sizes too big to allocate here are only offered where the encoder
  // must refuse them by their file size alone.
  bool huge = pixels > (uint64_t{1} << 22);
  if (huge && pixels * 3 <= UINT32_MAX - 152)
    return 0;
  std::vector<uint8_t> rgba(huge || pixels == 0 ? 4 : pixels * 4);
  r.fill(rgba.data(), rgba.size());
  uint64_t out_size = 7;
  uint8_t *file = vesk_encode_tiff_rgb24(rgba.data(), width, height,
                                         null_size ? nullptr : &out_size);
  bool refuse = huge || pixels == 0 || null_size;
  if (refuse) {
    if (file != nullptr || out_size != 7)
      __builtin_trap();
    return 0;
  }
  if (file == nullptr || out_size != 152 + pixels * 3 || file[0] != 'I' ||
      get32(file + 10 + 8) != uint32_t(width) || get32(file + 22 + 8) != uint32_t(height) ||
      get32(file + 10 + 8 * 12 + 8) != pixels * 3)
    __builtin_trap();
  for (uint64_t i = 0; i < pixels; i++)
    for (int c = 0; c < 3; c++)
      if (file[152 + i * 3 + c] != rgba[i * 4 + c])
        __builtin_trap();
  std::free(file);
  return 0;
}
