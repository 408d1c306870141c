// SPDX-License-Identifier: GPL-3.0-or-later
// The GPU rows of marker sets and polylines: how many rows an item draws
// with, which of them a range of points touches, and writing them.  A
// marker set has one row per point; a polyline has one area row per
// segment when it is filled, then one segment row per segment, each naming
// the points on either side so that joins are drawn once (a single point
// is one segment row from the point to itself).  Pure functions over one
// item: the frame assembly calls them under the state's lock.
#include <algorithm>
#include <cstring>

#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2.h"

namespace {

// Segments of a polyline with points: a single point draws as one.
int64_t segments(int64_t points) noexcept { return points >= 2 ? points - 1 : points; }

int64_t area_rows(const d2_points &p) noexcept {
  return (p.flags & D2_POLYLINE_FILL) != 0 && p.count >= 2 ? p.count - 1 : 0;
}

float nonnegative(float v) noexcept { return v > 0.0f ? v : 0.0f; }

float *start_row(float *row, float kind, int32_t slot, uint32_t clip_flag,
                 const d2_points &p) noexcept {
  std::memset(row, 0, k_gpu_2d_row_floats * sizeof(float));
  row[D2_SLOT_KIND] = kind;
  if ((p.flags & clip_flag) != 0)
    std::memcpy(row + D2_SLOT_CLIP, p.clip, sizeof p.clip);
  row[D2_SLOT_GROUP] = static_cast<float>(slot);
  return row;
}

void write_mark(const d2_points &p, int32_t slot, int64_t i, float *row) noexcept {
  start_row(row, D2_BUILT_MARK, slot, D2_MARKERS_CLIP, p);
  row[D2_SLOT_X] = p.x[i];
  row[D2_SLOT_Y] = p.y[i];
  float size = (p.flags & D2_MARKERS_SIZES) != 0 && p.sizes != nullptr ? p.sizes[i] : p.size;
  row[D2_SLOT_WIDTH] = nonnegative(size);
  // Codes past the shapes draw nothing; they must not reach the bits.
  uint32_t form = std::min<uint32_t>(p.shape, 15);
  bool scaling = (p.flags & D2_MARKERS_SCALING) != 0;
  row[D2_SLOT_DETAIL] = static_cast<float>(form | (scaling ? D2_BUILT_SCALING : 0));
  float *fill = row + D2_SLOT_FILL, *stroke = row + D2_SLOT_STROKE;
  if ((p.flags & D2_MARKERS_COLORS) != 0 && p.colors != nullptr) {
    for (int32_t c = 0; c < 4; c++)
      fill[c] = d2_rgba8(p.colors[i], c);
  } else if ((p.flags & D2_MARKERS_FILL) != 0) {
    std::memcpy(fill, p.fill, sizeof p.fill);
  }
  float width = nonnegative(p.width);
  if (form == D2_MARKER_CROSS || form == D2_MARKER_PLUS) {
    // Bars the stroke width thick, in the fill colour, else the stroke's.
    if (!(fill[3] > 0.0f) && (p.flags & D2_MARKERS_STROKE) != 0)
      std::memcpy(fill, p.stroke, sizeof p.stroke);
    row[D2_SLOT_LINE_WIDTH] = width;
  } else if ((p.flags & D2_MARKERS_STROKE) != 0) {
    std::memcpy(stroke, p.stroke, sizeof p.stroke);
    row[D2_SLOT_LINE_WIDTH] = width;
  }
}

void write_area(const d2_points &p, int32_t slot, int64_t j, float *row) noexcept {
  start_row(row, D2_BUILT_AREA, slot, D2_POLYLINE_CLIP, p);
  float *pt = row + D2_SLOT_POINTS;
  pt[0] = p.x[j], pt[1] = p.y[j], pt[2] = p.x[j + 1], pt[3] = p.y[j + 1];
  pt[4] = p.x[j + 1], pt[5] = p.baseline, pt[6] = p.x[j], pt[7] = p.baseline;
  std::memcpy(row + D2_SLOT_FILL, p.fill, sizeof p.fill);
}

void write_segment(const d2_points &p, int32_t slot, int64_t j, float *row) noexcept {
  start_row(row, D2_BUILT_SEGMENT, slot, D2_POLYLINE_CLIP, p);
  int64_t last = p.count - 1;
  int64_t at[4] = {std::max<int64_t>(j - 1, 0), j, std::min(j + 1, last), std::min(j + 2, last)};
  for (int32_t k = 0; k < 4; k++) {
    row[D2_SLOT_POINTS + 2 * k] = p.x[at[k]];
    row[D2_SLOT_POINTS + 2 * k + 1] = p.y[at[k]];
  }
  int32_t bits = (p.flags & D2_POLYLINE_SCALING) != 0 ? D2_BUILT_SCALING : 0;
  if (j > 0)
    bits |= D2_BUILT_PREV;
  if (j + 2 <= last)
    bits |= D2_BUILT_NEXT;
  row[D2_SLOT_DETAIL] = static_cast<float>(bits);
  row[D2_SLOT_LINE_WIDTH] = nonnegative(p.width);
  std::memcpy(row + D2_SLOT_STROKE, p.stroke, sizeof p.stroke);
}

} // namespace

int64_t d2_marks_row_count(int32_t kind, const d2_points *p) noexcept {
  if (p->count <= 0 || p->x == nullptr || p->y == nullptr)
    return 0;
  if (kind == D2_KIND_MARKERS)
    return p->count;
  if (kind == D2_KIND_POLYLINE)
    return area_rows(*p) + segments(p->count);
  return 0;
}

int32_t d2_marks_point_runs(int32_t kind, const d2_points *p, int64_t start, int64_t count,
                            d2_row_run runs[2]) noexcept {
  int64_t n = p->count;
  if (count <= 0 || start >= n)
    start = 0, count = n;
  start = std::max<int64_t>(start, 0);
  count = std::min(count, n - start);
  if (count <= 0 || d2_marks_row_count(kind, p) == 0)
    return 0;
  if (kind == D2_KIND_MARKERS) {
    runs[0] = {start, count};
    return 1;
  }
  // Segment j reads points j - 1 to j + 2; area j points j and j + 1.
  int64_t lo = std::max<int64_t>(start - 2, 0);
  int64_t hi = std::min(start + count, segments(n) - 1);
  int64_t areas = area_rows(*p);
  int32_t made = 0;
  if (areas > 0)
    runs[made++] = {lo, hi - lo + 1};
  runs[made++] = {areas + lo, hi - lo + 1};
  return made;
}

void d2_marks_write_rows(int32_t kind, const d2_points *points, int32_t slot, int64_t first,
                         int64_t count, float *rows) noexcept {
  const d2_points &p = *points;
  int64_t areas = kind == D2_KIND_POLYLINE ? area_rows(p) : 0;
  for (int64_t r = 0; r < count; r++) {
    float *row = rows + r * k_gpu_2d_row_floats;
    int64_t at = first + r;
    if (kind == D2_KIND_MARKERS)
      write_mark(p, slot, at, row);
    else if (at < areas)
      write_area(p, slot, at, row);
    else
      write_segment(p, slot, at - areas, row);
  }
}
