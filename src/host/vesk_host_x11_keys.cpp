// SPDX-License-Identifier: GPL-3.0-or-later
// Key symbol names through xkbcommon, for the X11 host's key events.
// Pure functions; any thread.

#include <xkbcommon/xkbcommon.h>

#include "host/vesk_host_keys.h"

namespace {

// Below this, and DEL, a symbol's character is a control character
// (Escape, Return, BackSpace): such keys are named, not typed.
constexpr uint32_t k_first_printable = 0x20;
constexpr uint32_t k_delete = 0x7f;

} // namespace

int32_t vesk_xkb_key_name(uint32_t keysym, char *out) noexcept {
  out[0] = '\0';
  if (keysym == XKB_KEY_NoSymbol)
    return 0;
  if (xkb_keysym_get_name(keysym, out, VESK_KEY_NAME_SIZE) < 0)
    out[0] = '\0';
  uint32_t c = xkb_keysym_to_utf32(keysym);
  return c >= k_first_printable && c != k_delete ? static_cast<int32_t>(c) : 0;
}
