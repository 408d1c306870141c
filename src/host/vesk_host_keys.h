// SPDX-License-Identifier: GPL-3.0-or-later
// Portable key names for key events: the key symbol's name as X and
// xkbcommon spell it ("Escape", "BackSpace", "a", "F5", "Left") and the
// character the symbol stands for, so that Lisp can bind keys the same way
// on every host.  Pure functions; any thread.
#pragma once

#include <cstdint>

#include "module/vesk_surface.h"

// The name of xkb key symbol `keysym` into `out` (VESK_KEY_NAME_SIZE
// bytes, empty for no symbol); answers the printable character it stands
// for, 0 for none (Escape, Left, a modifier key).  X11 and Wayland.
int32_t vesk_xkb_key_name(uint32_t keysym, char *out) noexcept;

// The same for a Win32 virtual-key code, with Shift held or not, as a
// US keyboard names the keys; 0 and an empty name for keys it does not
// know.
int32_t vesk_win32_key_name(uint32_t virtual_key, bool shift, char *out) noexcept;
