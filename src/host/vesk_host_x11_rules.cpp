// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 host's own plain rules: the desktop scale from X resources and
// how X input reads as event records.  Pure functions over records;
// nothing here talks to an X server, takes a lock or allocates.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/vesk_host_x11.h"

namespace {

constexpr double k_base_dpi = 96.0;

// Core X event state bits and the event modifier bits they become.
constexpr uint32_t k_x_shift = 1u << 0;
constexpr uint32_t k_x_control = 1u << 2;
constexpr uint32_t k_x_mod1 = 1u << 3;
constexpr int32_t k_mod_shift = 1;
constexpr int32_t k_mod_control = 2;
constexpr int32_t k_mod_alt = 4;
// X buttons: 1-3 left, middle, right; 4/5 wheel up/down; 6/7 wheel
// left/right.
constexpr uint32_t k_last_plain_button = 3;
constexpr uint32_t k_wheel_up = 4;
constexpr uint32_t k_wheel_down = 5;
constexpr uint32_t k_wheel_left = 6;
constexpr uint32_t k_wheel_right = 7;
// UTF-8 continuation bytes are 10xxxxxx; the text's first byte below
// this, or DEL, is a control character.
constexpr unsigned char k_continuation_mask = 0xc0;
constexpr unsigned char k_continuation = 0x80;
constexpr unsigned char k_first_printable = 0x20;
constexpr unsigned char k_delete = 0x7f;

} // namespace

double vesk_x11_parse_dpi_scale(const char *resources, size_t length) noexcept {
  static const char key[] = "Xft.dpi:";
  const size_t key_len = sizeof(key) - 1;
  if (resources == nullptr)
    return 0;
  size_t i = 0;
  while (i < length) {
    size_t end = i;
    while (end < length && resources[end] != '\n')
      end++;
    if (end - i > key_len && std::memcmp(resources + i, key, key_len) == 0) {
      char value[64];
      size_t n = end - i - key_len;
      if (n >= sizeof(value))
        n = sizeof(value) - 1;
      std::memcpy(value, resources + i + key_len, n);
      value[n] = '\0';
      double dpi = std::strtod(value, nullptr);
      return dpi > 0 && std::isfinite(dpi) ? dpi / k_base_dpi : 0;
    }
    i = end + 1;
  }
  return 0;
}

int32_t vesk_x11_modifiers(uint32_t state) noexcept {
  return ((state & k_x_shift) != 0 ? k_mod_shift : 0) |
         ((state & k_x_control) != 0 ? k_mod_control : 0) |
         ((state & k_x_mod1) != 0 ? k_mod_alt : 0);
}

int32_t vesk_x11_key_modifiers(uint32_t state, uint32_t key_mods, bool press) noexcept {
  return vesk_x11_modifiers(press ? state | key_mods : state & ~key_mods);
}

// Wheel steps are buttons: one press per notch, positive away from the
// user or to the right, at the pointer's place like every pointer event.
bool vesk_x11_pointer_event(int32_t kind, uint32_t button, int32_t x,
                            int32_t y, uint32_t state, double scale,
                            vesk_event *out) noexcept {
  *out = {};
  out->modifiers = vesk_x11_modifiers(state);
  // Both axes use the horizontal scale, as the frame rules do.
  double s = scale > 0 ? scale : 1.0;
  out->x = x / s;
  out->y = y / s;
  switch (kind) {
  case VESK_X11_POINTER_MOTION:
    out->type = VESK_EVENT_POINTER_MOVE;
    return true;
  case VESK_X11_POINTER_ENTER:
    out->type = VESK_EVENT_POINTER_ENTER;
    return true;
  case VESK_X11_POINTER_LEAVE:
    out->type = VESK_EVENT_POINTER_LEAVE;
    return true;
  case VESK_X11_POINTER_PRESS:
  case VESK_X11_POINTER_RELEASE:
    break;
  default:
    return false;
  }
  bool press = kind == VESK_X11_POINTER_PRESS;
  if (button >= 1 && button <= k_last_plain_button) {
    out->type = press ? VESK_EVENT_POINTER_DOWN : VESK_EVENT_POINTER_UP;
    out->code = static_cast<int32_t>(button);
    out->clicks = press ? 1 : 0;
    return true;
  }
  if (!press || button < k_wheel_up || button > k_wheel_right)
    return false;
  out->type = VESK_EVENT_WHEEL;
  out->dy = button == k_wheel_up ? 1.0 : button == k_wheel_down ? -1.0 : 0.0;
  out->dx = button == k_wheel_left ? -1.0 : button == k_wheel_right ? 1.0 : 0.0;
  return true;
}

void vesk_x11_key_text(const char *text, size_t length, char *out) noexcept {
  out[0] = '\0';
  if (text == nullptr || length == 0)
    return;
  auto first = static_cast<unsigned char>(text[0]);
  if (first < k_first_printable || first == k_delete)
    return;
  size_t n = length < VESK_X11_KEY_TEXT - 1 ? length : VESK_X11_KEY_TEXT - 1;
  // Cut before a character whose bytes do not all fit.
  if (n < length)
    while (n > 0 && (static_cast<unsigned char>(text[n]) & k_continuation_mask) ==
                        k_continuation)
      n--;
  std::memcpy(out, text, n);
  out[n] = '\0';
}
