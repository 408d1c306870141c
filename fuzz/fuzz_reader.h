// SPDX-License-Identifier: GPL-3.0-or-later
// Reads fixed-size fields off the front of a fuzz input, zeros once it
// runs out.  Header-only; used by the fuzz targets alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct fuzz_reader {
  const uint8_t *data;
  size_t size;

  template <typename T> T take() {
    T v{};
    size_t n = sizeof v < size ? sizeof v : size;
    if (n > 0)
      std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
  }

  // Fill `out` with what is left, as far as it goes.
  void fill(uint8_t *out, size_t n) const {
    if (n > 0 && size > 0)
      std::memcpy(out, data, n < size ? n : size);
  }
};
