// SPDX-License-Identifier: GPL-3.0-or-later
// A uniform grid that buckets boxes for hit-testing (vesk_d2_hit.cpp):
// built in two passes over the boxes, each cell listing the ids of the
// boxes that reach it in the order they were given, so that a cell's list
// keeps that order.  Plain data under the caller's lock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Boxes reaching more cells than this are listed apart.
constexpr int64_t k_d2_grid_large_cells = 64;

// A uniform grid of side x side cells over a rectangle, each cell listing
// the things whose boxes reach it in the order they were given; things
// reaching more than `k_d2_grid_large_cells` cells are listed apart.
struct d2_grid {
  float origin[2], cell[2];
  int32_t side;
  int32_t *start; // side * side + 1 offsets into ids
  int32_t *ids;
  int32_t *large;
  int32_t large_count;
};

inline void d2_grid_free(d2_grid *g) noexcept {
  std::free(g->start);
  std::free(g->ids);
  std::free(g->large);
  *g = {};
}

// The cells a box reaches, clamped to the grid: r = first column, first
// row, last column, last row.  Answers their number.
inline int64_t d2_grid_range(const d2_grid &g, const float box[4], int32_t r[4]) noexcept {
  float last = static_cast<float>(g.side - 1);
  for (int32_t a = 0; a < 2; a++) {
    float c0 = std::floor((box[a] - g.origin[a]) / g.cell[a]);
    float c1 = std::floor((box[a + 2] - g.origin[a]) / g.cell[a]);
    r[a] = static_cast<int32_t>(std::clamp(std::isnan(c0) ? 0.0f : c0, 0.0f, last));
    r[a + 2] = static_cast<int32_t>(std::clamp(std::isnan(c1) ? last : c1, 0.0f, last));
  }
  return int64_t{r[2] - r[0] + 1} * (r[3] - r[1] + 1);
}

// Buckets things 0 to count - 1, whose boxes `box_of` writes (false: the
// thing is left out), over lo-hi in cells of about `per_cell` things each.
// False without memory.
template <typename BoxOf>
bool d2_grid_build(d2_grid *g, int32_t count, const float lo[2], const float hi[2],
                   int32_t per_cell, int32_t max_side, BoxOf box_of) noexcept {
  g->side = std::clamp(
      static_cast<int32_t>(std::sqrt(static_cast<float>(count) / static_cast<float>(per_cell))), 1,
      max_side);
  for (int32_t a = 0; a < 2; a++) {
    g->origin[a] = lo[a];
    g->cell[a] = std::max((hi[a] - lo[a]) / static_cast<float>(g->side), 1e-6f);
  }
  size_t cells = static_cast<size_t>(g->side) * static_cast<size_t>(g->side);
  g->start = static_cast<int32_t *>(std::calloc(cells + 1, sizeof(int32_t)));
  g->large = static_cast<int32_t *>(std::malloc(static_cast<size_t>(count) * sizeof(int32_t) + 1));
  auto *fill = static_cast<int32_t *>(std::malloc(cells * sizeof(int32_t)));
  bool ok = g->start != nullptr && g->large != nullptr && fill != nullptr;
  // Two passes over the same ranges: count, then list in the given order.
  for (int32_t pass = 0; ok && pass < 2; pass++) {
    for (int32_t i = 0; i < count; i++) {
      float box[4];
      int32_t r[4];
      if (!box_of(i, box))
        continue;
      if (d2_grid_range(*g, box, r) > k_d2_grid_large_cells) {
        if (pass == 1)
          g->large[g->large_count++] = i;
        continue;
      }
      for (int32_t cy = r[1]; cy <= r[3]; cy++)
        for (int32_t cx = r[0]; cx <= r[2]; cx++) {
          size_t c = static_cast<size_t>(cy) * g->side + cx;
          if (pass == 0)
            g->start[c + 1]++;
          else
            g->ids[fill[c]++] = i;
        }
    }
    if (pass == 0) {
      for (size_t c = 0; c < cells; c++)
        g->start[c + 1] += g->start[c];
      std::memcpy(fill, g->start, cells * sizeof(int32_t));
      g->ids = static_cast<int32_t *>(
          std::malloc(static_cast<size_t>(g->start[cells]) * sizeof(int32_t) + 1));
      ok = g->ids != nullptr;
    }
  }
  std::free(fill);
  return ok;
}

// Calls visit(id) for what the grid lists in the cells a box reaches and
// for its large list.  A cell lists an id once, but a box over several
// cells may meet it again.
template <typename Visit>
void d2_grid_visit(const d2_grid &g, const float box[4], Visit visit) noexcept {
  int32_t r[4];
  d2_grid_range(g, box, r);
  for (int32_t cy = r[1]; cy <= r[3]; cy++)
    for (int32_t cx = r[0]; cx <= r[2]; cx++) {
      size_t c = static_cast<size_t>(cy) * g.side + cx;
      for (int32_t k = g.start[c]; k < g.start[c + 1]; k++)
        visit(g.ids[k]);
    }
  for (int32_t k = 0; k < g.large_count; k++)
    visit(g.large[k]);
}
