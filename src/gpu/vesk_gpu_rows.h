// SPDX-License-Identifier: GPL-3.0-or-later
// The CPU copies of a 2D pipeline's shape and group rows: how they grow
// and take new rows.  Each GPU backend keeps these copies and mirrors them
// into its own row buffers when their version moves.  Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/vesk_gpu.h"

// The group row that leaves its shapes where they are: offset 0, both
// scales 1, opacity 1.  A new pipeline object starts with it in group
// slot 0.
constexpr float k_gpu_2d_identity_group[k_gpu_2d_group_floats] = {0, 0, 1, 1, 0, 0,
                                                                  0, 0, 1, 0, 0, 0};

// Replace a copy with `count` (above 0) rows from `src`, growing it from a
// first capacity and doubling, and move its version.  False (copy
// unchanged) without memory.
bool vesk_gpu_rows_replace_shapes(float **rows, int32_t *capacity,
                                  int32_t *row_count, uint64_t *version,
                                  const float *src, int32_t count) noexcept;
bool vesk_gpu_rows_replace_groups(float **rows, int32_t *capacity,
                                  int32_t *row_count, uint64_t *version,
                                  const float *src, int32_t count) noexcept;
