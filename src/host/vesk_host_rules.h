// SPDX-License-Identifier: GPL-3.0-or-later
// The hosts' plain rules, shared by every platform: rounding, the
// frame-window score, scale normalisation, the render thread's wait, and
// the surface's placement and bounding region.  Pure functions over
// records, so tests can drive them with tables.
#pragma once

#include <cstdint>

#include "host/vesk_host.h"

// Device sizes are clamped to 16 bits, the window-system limit (X's).
#define VESK_HOST_MAX_SIDE 32767
// A frame-window candidate's client area must exceed this in both sides.
#define VESK_HOST_MIN_CANDIDATE 15
#define VESK_HOST_IDLE_WAIT_MS 100
#define VESK_HOST_FRAME_WAIT_MS 16
#define VESK_HOST_MIN_WAIT_MS 4

// Nearest integer, halves away from zero, clamped to 32 bits (NaN is 0).
int32_t vesk_host_round(double v) noexcept;

// The frame-window search as a running choice over candidates in visit
// order; `best` is the platform's window handle.
struct vesk_host_search {
  double expected_width, expected_height; // 0: not given
  bool found;
  uintptr_t best;
  double best_score;
};
void vesk_host_search_init(vesk_host_search *s, double expected_width,
                           double expected_height) noexcept;
// Size mismatch when an expected size is given, 1000 less for an exact
// title match; a strictly lower score replaces the best, so ties keep the
// window seen first.  Windows of VESK_HOST_MIN_CANDIDATE pixels or less in
// a side are no candidates.
void vesk_host_search_consider(vesk_host_search *s, uintptr_t window,
                               int32_t width, int32_t height,
                               bool title_match) noexcept;

// A measured frame ratio: near 1, absurd or not finite gives 1; near the
// desktop's DPI scale (when above 1.05) gives that scale.
double vesk_host_normalize_scale(double ratio, double dpi_scale) noexcept;
// Device pixels per frame pixel in x and y from the frame window's client
// size and the frame size Lisp reports.
void vesk_host_frame_scale(int32_t client_width, int32_t client_height,
                           double frame_width, double frame_height,
                           double dpi_scale, double *sx, double *sy) noexcept;

// How long the render thread sleeps between passes.
int32_t vesk_host_wait_ms(bool visible, int32_t continuous,
                          double max_fps) noexcept;

struct vesk_host_rect {
  int32_t x, y, width, height;
};

// Where a visible surface goes, in device pixels: the window rectangle
// and, in window coordinates, the visible span, the corner diameter and
// the holes.
struct vesk_host_layout {
  vesk_host_rect window;
  vesk_host_rect span;
  int32_t diameter;
  int32_t holes_count;
  vesk_host_rect holes[VESK_MAX_HOLES];
};

// False when the surface is hidden or clipped to less than one frame pixel
// in either direction; else fills `out`.
bool vesk_host_layout_config(const vesk_surface_config *config, double sx,
                             double sy, vesk_host_layout *out) noexcept;
// The bounding region as rectangles banded by rows (equal rows merged):
// the span with rounded corners of the layout's diameter, minus the holes.
// Answers the count, or -1 when `capacity` is too small;
// vesk_host_region_capacity gives a sufficient one.
int32_t vesk_host_region_rects(const vesk_host_layout *layout,
                               vesk_host_rect *out, int32_t capacity) noexcept;
int32_t vesk_host_region_capacity(const vesk_host_layout *layout) noexcept;
