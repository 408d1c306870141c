// SPDX-License-Identifier: GPL-3.0-or-later
// The CPU copies of a 2D pipeline's shape and group rows.  Called on the
// render thread that owns the pipeline object; touches no GPU state.

#include "gpu/vesk_gpu_rows.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t k_first_shape_rows = 64;
constexpr int32_t k_first_group_rows = 32;

// Grows a CPU row copy to at least `count` rows of `row_bytes`, starting
// at `first` and doubling.  False (copy unchanged) without memory.
bool grow(float **rows, int32_t *capacity, int32_t count, int32_t first,
          size_t row_bytes) noexcept {
  if (*rows != nullptr && *capacity >= count)
    return true;
  int64_t grown = *capacity > 0 ? *capacity : first;
  while (grown < count)
    grown *= 2;
  if (grown > INT32_MAX)
    return false;
  void *more = std::realloc(*rows, static_cast<size_t>(grown) * row_bytes);
  if (more == nullptr)
    return false;
  *rows = static_cast<float *>(more);
  *capacity = static_cast<int32_t>(grown);
  return true;
}

bool replace(float **rows, int32_t *capacity, int32_t *row_count,
             uint64_t *version, const float *src, int32_t count, int32_t first,
             size_t row_bytes) noexcept {
  if (!grow(rows, capacity, count, first, row_bytes))
    return false;
  std::memcpy(*rows, src, static_cast<size_t>(count) * row_bytes);
  *row_count = count;
  (*version)++;
  return true;
}

} // namespace

bool vesk_gpu_rows_replace_shapes(float **rows, int32_t *capacity,
                                  int32_t *row_count, uint64_t *version,
                                  const float *src, int32_t count) noexcept {
  return replace(rows, capacity, row_count, version, src, count, k_first_shape_rows,
                 sizeof(float) * k_gpu_2d_row_floats);
}

bool vesk_gpu_rows_replace_groups(float **rows, int32_t *capacity,
                                  int32_t *row_count, uint64_t *version,
                                  const float *src, int32_t count) noexcept {
  return replace(rows, capacity, row_count, version, src, count, k_first_group_rows,
                 sizeof(float) * k_gpu_2d_group_floats);
}
