// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland host's own plain rules: how a placed layout becomes a
// buffer, a crop and a subsurface position, and how pointer notifications
// and keyboard modifier masks read as event records.  Pure functions over
// records; nothing here talks to a compositor, takes a lock or allocates.

#include <cmath>

#include "host/vesk_host_wayland.h"

namespace {

// Linux input button codes (linux/input-event-codes.h).
constexpr uint32_t k_btn_left = 0x110;
constexpr uint32_t k_btn_right = 0x111;
constexpr uint32_t k_btn_middle = 0x112;
constexpr uint32_t k_axis_vertical = 0;
constexpr uint32_t k_axis_horizontal = 1;

// The event modifier bits, as the X11 host gives them.
constexpr int32_t k_mod_shift = 1;
constexpr int32_t k_mod_control = 2;
constexpr int32_t k_mod_alt = 4;

bool has_mod(uint32_t mask, uint32_t index) noexcept {
  return index < 32 && (mask & (uint32_t(1) << index)) != 0;
}

// Whole surface units covering `device` pixels.
int32_t units_up(int32_t device, int32_t scale) noexcept {
  return (device + scale - 1) / scale;
}

int32_t button_of(uint32_t code) noexcept {
  switch (code) {
  case k_btn_left:
    return 1;
  case k_btn_middle:
    return 2;
  case k_btn_right:
    return 3;
  default:
    return 0;
  }
}

} // namespace

vesk_wl_view vesk_wl_view_of(const vesk_host_layout *layout, int32_t scale,
                             int32_t offset_x, int32_t offset_y, bool crops) noexcept {
  const int32_t s = scale > 1 ? scale : 1;
  const vesk_host_rect &w = layout->window;
  const vesk_host_rect &span = layout->span;
  vesk_wl_view v = {};
  v.buffer_scale = s;
  // A buffer must be a whole number of surface units.
  v.buffer_width = units_up(w.width, s) * s;
  v.buffer_height = units_up(w.height, s) * s;
  v.source_x = double(span.x) / s;
  v.source_y = double(span.y) / s;
  v.source_width = double(span.width) / s;
  v.source_height = double(span.height) / s;
  const int32_t dw = vesk_host_round(v.source_width), dh = vesk_host_round(v.source_height);
  v.dest_width = dw > 0 ? dw : 1;
  v.dest_height = dh > 0 ? dh : 1;
  // Uncropped, the whole window shows from its origin.
  v.span_x = crops ? span.x : 0;
  v.span_y = crops ? span.y : 0;
  v.x = offset_x + vesk_host_round(double(w.x + v.span_x) / s);
  v.y = offset_y + vesk_host_round(double(w.y + v.span_y) / s);
  return v;
}

// xkb's effective modifiers are the depressed, latched and locked ones.
int32_t vesk_wl_modifiers(uint32_t depressed, uint32_t latched, uint32_t locked,
                          const vesk_wl_mod_indices *indices) noexcept {
  const uint32_t mask = depressed | latched | locked;
  return (has_mod(mask, indices->shift) ? k_mod_shift : 0) |
         (has_mod(mask, indices->control) ? k_mod_control : 0) |
         (has_mod(mask, indices->alt) ? k_mod_alt : 0);
}

// Wheel steps, one per notification, positive away from the user or to
// the right, as X's wheel buttons read, at the pointer's place like every
// pointer event.
bool vesk_wl_pointer_event(int32_t kind, uint32_t code, double value, double x,
                           double y, const vesk_wl_view *view, double frame_scale,
                           vesk_event *out) noexcept {
  *out = {};
  const double s = frame_scale > 0 ? frame_scale : 1.0;
  const int32_t units = view->buffer_scale > 1 ? view->buffer_scale : 1;
  out->x = (view->span_x + x * units) / s;
  out->y = (view->span_y + y * units) / s;
  switch (kind) {
  case VESK_WL_POINTER_AXIS:
    if (!(value != 0) || (code != k_axis_vertical && code != k_axis_horizontal))
      return false;
    out->type = VESK_EVENT_WHEEL;
    if (code == k_axis_vertical)
      out->dy = value > 0 ? -1.0 : 1.0;
    else
      out->dx = value > 0 ? 1.0 : -1.0;
    return true;
  case VESK_WL_POINTER_MOTION:
    out->type = VESK_EVENT_POINTER_MOVE;
    return true;
  case VESK_WL_POINTER_ENTER:
    out->type = VESK_EVENT_POINTER_ENTER;
    return true;
  case VESK_WL_POINTER_LEAVE:
    out->type = VESK_EVENT_POINTER_LEAVE;
    return true;
  case VESK_WL_POINTER_PRESS:
  case VESK_WL_POINTER_RELEASE: {
    const int32_t button = button_of(code);
    if (button == 0)
      return false;
    const bool press = kind == VESK_WL_POINTER_PRESS;
    out->type = press ? VESK_EVENT_POINTER_DOWN : VESK_EVENT_POINTER_UP;
    out->code = button;
    out->clicks = press ? 1 : 0;
    return true;
  }
  default:
    return false;
  }
}
