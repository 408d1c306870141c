// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the font-stack parser: any bytes, as a string, must parse into
// at most the capacity of entries, each with a terminated name of at most
// 127 bytes that is not empty and a scale of 1 or within 0.25 to 4.

#include <cstdint>
#include <cstring>
#include <string>

#include "text/vesk_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string stack(reinterpret_cast<const char *>(data), size);
  vesk_font_entry entries[8];
  int32_t n = vesk_font_stack_parse(stack.c_str(), entries, 8);
  if (n < 0 || n > 8)
    __builtin_trap();
  for (int32_t i = 0; i < n; i++) {
    size_t len = strnlen(entries[i].name, sizeof entries[i].name);
    float sc = entries[i].scale;
    if (len == 0 || len > 127 || !(sc == 1.0f || (sc >= 0.25f && sc <= 4.0f)))
      __builtin_trap();
  }
  return 0;
}
