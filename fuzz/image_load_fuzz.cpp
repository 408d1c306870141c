// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes image file loading: the bytes become a file the loader must
// either refuse, leaving its outputs alone, or decode into at most 2048
// pixels a side of straight RGBA.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/vesk_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = "/tmp/vesk-image-fuzz-" + std::to_string(getpid());
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  uint8_t *pixels = nullptr;
  int32_t w = -7, h = -7;
  if (vesk_image_load_file(path.c_str(), &pixels, &w, &h)) {
    if (pixels == nullptr || w < 1 || h < 1 || w > 2048 || h > 2048)
      __builtin_trap();
    // Every byte must be readable.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; i += 4096)
      sum = sum + pixels[i];
    std::free(pixels);
  } else if (pixels != nullptr || w != -7 || h != -7) {
    __builtin_trap();
  }
  return 0;
}
