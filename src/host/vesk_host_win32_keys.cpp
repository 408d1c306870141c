// SPDX-License-Identifier: GPL-3.0-or-later
// Win32 virtual-key codes named as X names their key symbols, so a key
// bound on one host is the same key on the other.  Character keys are
// named as a US keyboard has them.  Pure functions over a constant table;
// any thread.  The codes are plain numbers, so no Windows header is
// needed and the table is checked on every platform.

#include <cstdio>
#include <cstring>

#include "host/vesk_host_keys.h"

namespace {

struct key_row {
  uint32_t vk;
  const char *name, *shifted; // shifted null: the same name
  char c, shifted_c;          // the characters typed, 0 for none
};

const key_row k_keys[] = {
    {0x08, "BackSpace", nullptr, 0, 0},
    {0x09, "Tab", "ISO_Left_Tab", 0, 0},
    {0x0c, "Clear", nullptr, 0, 0},
    {0x0d, "Return", nullptr, 0, 0},
    {0x10, "Shift_L", nullptr, 0, 0},
    {0x11, "Control_L", nullptr, 0, 0},
    {0x12, "Alt_L", nullptr, 0, 0},
    {0x13, "Pause", nullptr, 0, 0},
    {0x14, "Caps_Lock", nullptr, 0, 0},
    {0x1b, "Escape", nullptr, 0, 0},
    {0x20, "space", nullptr, ' ', ' '},
    {0x21, "Prior", nullptr, 0, 0},
    {0x22, "Next", nullptr, 0, 0},
    {0x23, "End", nullptr, 0, 0},
    {0x24, "Home", nullptr, 0, 0},
    {0x25, "Left", nullptr, 0, 0},
    {0x26, "Up", nullptr, 0, 0},
    {0x27, "Right", nullptr, 0, 0},
    {0x28, "Down", nullptr, 0, 0},
    {0x29, "Select", nullptr, 0, 0},
    {0x2a, "Print", nullptr, 0, 0},
    {0x2b, "Execute", nullptr, 0, 0},
    {0x2c, "Print", nullptr, 0, 0},
    {0x2d, "Insert", nullptr, 0, 0},
    {0x2e, "Delete", nullptr, 0, 0},
    {0x2f, "Help", nullptr, 0, 0},
    {0x30, "0", "parenright", '0', ')'},
    {0x31, "1", "exclam", '1', '!'},
    {0x32, "2", "at", '2', '@'},
    {0x33, "3", "numbersign", '3', '#'},
    {0x34, "4", "dollar", '4', '$'},
    {0x35, "5", "percent", '5', '%'},
    {0x36, "6", "asciicircum", '6', '^'},
    {0x37, "7", "ampersand", '7', '&'},
    {0x38, "8", "asterisk", '8', '*'},
    {0x39, "9", "parenleft", '9', '('},
    {0x5b, "Super_L", nullptr, 0, 0},
    {0x5c, "Super_R", nullptr, 0, 0},
    {0x5d, "Menu", nullptr, 0, 0},
    {0x6a, "KP_Multiply", nullptr, '*', '*'},
    {0x6b, "KP_Add", nullptr, '+', '+'},
    {0x6c, "KP_Separator", nullptr, ',', ','},
    {0x6d, "KP_Subtract", nullptr, '-', '-'},
    {0x6e, "KP_Decimal", nullptr, '.', '.'},
    {0x6f, "KP_Divide", nullptr, '/', '/'},
    {0x90, "Num_Lock", nullptr, 0, 0},
    {0x91, "Scroll_Lock", nullptr, 0, 0},
    {0xa0, "Shift_L", nullptr, 0, 0},
    {0xa1, "Shift_R", nullptr, 0, 0},
    {0xa2, "Control_L", nullptr, 0, 0},
    {0xa3, "Control_R", nullptr, 0, 0},
    {0xa4, "Alt_L", nullptr, 0, 0},
    {0xa5, "Alt_R", nullptr, 0, 0},
    {0xba, "semicolon", "colon", ';', ':'},
    {0xbb, "equal", "plus", '=', '+'},
    {0xbc, "comma", "less", ',', '<'},
    {0xbd, "minus", "underscore", '-', '_'},
    {0xbe, "period", "greater", '.', '>'},
    {0xbf, "slash", "question", '/', '?'},
    {0xc0, "grave", "asciitilde", '`', '~'},
    {0xdb, "bracketleft", "braceleft", '[', '{'},
    {0xdc, "backslash", "bar", '\\', '|'},
    {0xdd, "bracketright", "braceright", ']', '}'},
    {0xde, "apostrophe", "quotedbl", '\'', '"'},
};

// Ranges named by rule: letters, keypad digits and function keys.
constexpr uint32_t k_vk_a = 0x41, k_vk_z = 0x5a;
constexpr uint32_t k_vk_numpad0 = 0x60, k_vk_numpad9 = 0x69;
constexpr uint32_t k_vk_f1 = 0x70, k_vk_f24 = 0x87;

} // namespace

int32_t vesk_win32_key_name(uint32_t vk, bool shift, char *out) noexcept {
  out[0] = '\0';
  if (vk >= k_vk_a && vk <= k_vk_z) {
    char c = static_cast<char>(shift ? vk : vk - k_vk_a + 'a');
    out[0] = c;
    out[1] = '\0';
    return c;
  }
  if (vk >= k_vk_numpad0 && vk <= k_vk_numpad9) {
    std::snprintf(out, VESK_KEY_NAME_SIZE, "KP_%u", vk - k_vk_numpad0);
    return static_cast<int32_t>('0' + vk - k_vk_numpad0);
  }
  if (vk >= k_vk_f1 && vk <= k_vk_f24) {
    std::snprintf(out, VESK_KEY_NAME_SIZE, "F%u", vk - k_vk_f1 + 1);
    return 0;
  }
  for (const key_row &r : k_keys)
    if (r.vk == vk) {
      const char *name = shift && r.shifted != nullptr ? r.shifted : r.name;
      std::snprintf(out, VESK_KEY_NAME_SIZE, "%s", name);
      return shift ? r.shifted_c : r.c;
    }
  return 0;
}
