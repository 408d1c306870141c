// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland host's own plain rules, driven by tables: how a layout
// becomes a buffer, a crop and a subsurface position, and how pointer
// notifications and keyboard modifier masks read as event records.

#include <gtest/gtest.h>

#include "host/vesk_host_wayland.h"

namespace {

vesk_host_layout layout_of(vesk_host_rect window, vesk_host_rect span) {
  vesk_host_layout l = {};
  l.window = window;
  l.span = span;
  return l;
}

TEST(WaylandRules, ViewCropsToTheSpanAndPlacesFromTheFixed) {
  struct row {
    const char *what;
    vesk_host_rect window, span;
    int32_t scale, ox, oy;
    bool crops;
    int32_t bw, bh, bs;
    double sx, sy, sw, sh;
    int32_t dw, dh, x, y;
  } rows[] = {
      {"whole, scale 1", {20, 30, 200, 100}, {0, 0, 200, 100}, 1, 0, 66, true,
       200, 100, 1, 0, 0, 200, 100, 200, 100, 20, 96},
      {"clipped right and top", {20, 30, 200, 100}, {0, 40, 120, 60}, 1, 26, 126, true,
       200, 100, 1, 0, 40, 120, 60, 120, 60, 46, 196},
      {"scale 2: units halve", {40, 60, 400, 200}, {0, 0, 400, 200}, 2, 0, 66, true,
       400, 200, 2, 0, 0, 200, 100, 200, 100, 20, 96},
      {"scale 2, odd size rounds the buffer up", {40, 60, 401, 201}, {10, 20, 301, 181}, 2, 0, 0,
       true, 402, 202, 2, 5, 10, 150.5, 90.5, 151, 91, 25, 40},
      {"scale 0 counts as 1", {5, 6, 10, 10}, {0, 0, 10, 10}, 0, 1, 2, true,
       10, 10, 1, 0, 0, 10, 10, 10, 10, 6, 8},
      {"left of the frame", {-50, 10, 100, 50}, {50, 0, 50, 50}, 1, 0, 0, true,
       100, 50, 1, 50, 0, 50, 50, 50, 50, 0, 10},
      {"no crop: the window shows from its origin", {20, 30, 200, 100}, {0, 40, 120, 60}, 1,
       26, 126, false, 200, 100, 1, 0, 40, 120, 60, 120, 60, 46, 156},
  };
  for (const row &r : rows) {
    vesk_host_layout l = layout_of(r.window, r.span);
    vesk_wl_view v = vesk_wl_view_of(&l, r.scale, r.ox, r.oy, r.crops);
    EXPECT_EQ(v.buffer_width, r.bw) << r.what;
    EXPECT_EQ(v.buffer_height, r.bh) << r.what;
    EXPECT_EQ(v.buffer_scale, r.bs) << r.what;
    EXPECT_DOUBLE_EQ(v.source_x, r.sx) << r.what;
    EXPECT_DOUBLE_EQ(v.source_y, r.sy) << r.what;
    EXPECT_DOUBLE_EQ(v.source_width, r.sw) << r.what;
    EXPECT_DOUBLE_EQ(v.source_height, r.sh) << r.what;
    EXPECT_EQ(v.dest_width, r.dw) << r.what;
    EXPECT_EQ(v.dest_height, r.dh) << r.what;
    EXPECT_EQ(v.x, r.x) << r.what;
    EXPECT_EQ(v.y, r.y) << r.what;
    EXPECT_EQ(v.span_x, r.crops ? r.span.x : 0) << r.what;
    EXPECT_EQ(v.span_y, r.crops ? r.span.y : 0) << r.what;
  }
}

TEST(WaylandRules, PointerEventsInFramePixelsFromTheSurface) {
  constexpr uint32_t left = 0x110, right = 0x111, middle = 0x112, side = 0x113;
  vesk_wl_view plain = {};
  plain.buffer_scale = 1;
  vesk_wl_view cropped = plain;
  cropped.span_x = 30;
  cropped.span_y = 40;
  vesk_wl_view doubled = cropped;
  doubled.buffer_scale = 2;
  struct row {
    const char *what;
    int32_t kind;
    uint32_t code;
    double value, x, y;
    const vesk_wl_view *view;
    double frame_scale;
    bool made;
    int32_t type, button, clicks;
    double ex, ey, dx, dy;
  } rows[] = {
      {"motion", VESK_WL_POINTER_MOTION, 0, 0, 10.5, 20, &plain, 1, true,
       VESK_EVENT_POINTER_MOVE, 0, 0, 10.5, 20, 0, 0},
      {"motion in a crop", VESK_WL_POINTER_MOTION, 0, 0, 10, 20, &cropped, 1, true,
       VESK_EVENT_POINTER_MOVE, 0, 0, 40, 60, 0, 0},
      {"scale 2 surface, frame scale 2", VESK_WL_POINTER_MOTION, 0, 0, 10, 20, &doubled, 2,
       true, VESK_EVENT_POINTER_MOVE, 0, 0, 25, 40, 0, 0},
      {"frame scale 0 counts as 1", VESK_WL_POINTER_MOTION, 0, 0, 3, 4, &plain, 0, true,
       VESK_EVENT_POINTER_MOVE, 0, 0, 3, 4, 0, 0},
      {"left press", VESK_WL_POINTER_PRESS, left, 0, 5, 6, &plain, 1, true,
       VESK_EVENT_POINTER_DOWN, 1, 1, 5, 6, 0, 0},
      {"middle press", VESK_WL_POINTER_PRESS, middle, 0, 5, 6, &plain, 1, true,
       VESK_EVENT_POINTER_DOWN, 2, 1, 5, 6, 0, 0},
      {"right release", VESK_WL_POINTER_RELEASE, right, 0, 5, 6, &plain, 1, true,
       VESK_EVENT_POINTER_UP, 3, 0, 5, 6, 0, 0},
      {"side button makes none", VESK_WL_POINTER_PRESS, side, 0, 5, 6, &plain, 1, false,
       0, 0, 0, 0, 0, 0, 0},
      {"wheel down", VESK_WL_POINTER_AXIS, 0, 10, 5, 6, &plain, 1, true, VESK_EVENT_WHEEL,
       0, 0, 5, 6, 0, -1},
      {"wheel up in a crop", VESK_WL_POINTER_AXIS, 0, -10, 10, 20, &cropped, 1, true,
       VESK_EVENT_WHEEL, 0, 0, 40, 60, 0, 1},
      {"wheel right at scale 2", VESK_WL_POINTER_AXIS, 1, 15, 10, 20, &doubled, 2, true,
       VESK_EVENT_WHEEL, 0, 0, 25, 40, 1, 0},
      {"wheel left", VESK_WL_POINTER_AXIS, 1, -15, 5, 6, &plain, 1, true, VESK_EVENT_WHEEL,
       0, 0, 5, 6, -1, 0},
      {"enter", VESK_WL_POINTER_ENTER, 0, 0, 5, 6, &plain, 1, true,
       VESK_EVENT_POINTER_ENTER, 0, 0, 5, 6, 0, 0},
      {"enter in a crop", VESK_WL_POINTER_ENTER, 0, 0, 10, 20, &cropped, 1, true,
       VESK_EVENT_POINTER_ENTER, 0, 0, 40, 60, 0, 0},
      {"leave", VESK_WL_POINTER_LEAVE, 0, 0, 5, 6, &plain, 1, true,
       VESK_EVENT_POINTER_LEAVE, 0, 0, 5, 6, 0, 0},
      {"no motion on an axis makes none", VESK_WL_POINTER_AXIS, 0, 0, 5, 6, &plain, 1,
       false, 0, 0, 0, 0, 0, 0, 0},
      {"unknown axis makes none", VESK_WL_POINTER_AXIS, 2, 10, 5, 6, &plain, 1, false, 0, 0,
       0, 0, 0, 0, 0},
      {"unknown kind makes none", 9, left, 0, 5, 6, &plain, 1, false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const row &r : rows) {
    vesk_event e;
    ASSERT_EQ(vesk_wl_pointer_event(r.kind, r.code, r.value, r.x, r.y, r.view,
                                    r.frame_scale, &e),
              r.made)
        << r.what;
    if (!r.made)
      continue;
    EXPECT_EQ(e.type, r.type) << r.what;
    EXPECT_EQ(e.code, r.button) << r.what;
    EXPECT_EQ(e.clicks, r.clicks) << r.what;
    EXPECT_DOUBLE_EQ(e.x, r.ex) << r.what;
    EXPECT_DOUBLE_EQ(e.y, r.ey) << r.what;
    EXPECT_DOUBLE_EQ(e.dx, r.dx) << r.what;
    EXPECT_DOUBLE_EQ(e.dy, r.dy) << r.what;
    EXPECT_EQ(e.modifiers, 0) << r.what;
  }
}

TEST(WaylandRules, ModifiersFromTheKeyboardMasks) {
  // The usual keymap's indices, and one with Alt elsewhere and no Control.
  const vesk_wl_mod_indices usual = {0, 2, 3};
  const vesk_wl_mod_indices odd = {1, 0xffffffffu, 31};
  struct row {
    const char *what;
    uint32_t depressed, latched, locked;
    const vesk_wl_mod_indices *indices;
    int32_t modifiers;
  } rows[] = {
      {"none", 0, 0, 0, &usual, 0},
      {"shift held", 1u << 0, 0, 0, &usual, 1},
      {"control held", 1u << 2, 0, 0, &usual, 2},
      {"alt held", 1u << 3, 0, 0, &usual, 4},
      {"all three", 0xd, 0, 0, &usual, 7},
      {"shift latched", 0, 1u << 0, 0, &usual, 1},
      {"control locked", 0, 0, 1u << 2, &usual, 2},
      {"caps lock and others are not modifiers here", (1u << 1) | (1u << 4) | (1u << 6), 0,
       0, &usual, 0},
      {"indices from the keymap", (1u << 1) | (1u << 31), 0, 0, &odd, 5},
      {"an invalid index names none", 0xffffffffu, 0, 0, &odd, 5},
  };
  for (const row &r : rows)
    EXPECT_EQ(vesk_wl_modifiers(r.depressed, r.latched, r.locked, r.indices), r.modifiers)
        << r.what;
}

} // namespace
