// SPDX-License-Identifier: GPL-3.0-or-later
// Key names, driven by tables: xkb key symbols (X11, Wayland) and Win32
// virtual keys come out with the same names and characters.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <string>

#include "host/vesk_host_keys.h"

namespace {

TEST(KeyNames, XkbSymbolsHaveTheirNames) {
  struct row {
    uint32_t keysym;
    const char *name;
    int32_t c;
  } rows[] = {
      {XKB_KEY_Escape, "Escape", 0},
      {XKB_KEY_BackSpace, "BackSpace", 0},
      {XKB_KEY_Return, "Return", 0},
      {XKB_KEY_Tab, "Tab", 0},
      {XKB_KEY_Delete, "Delete", 0},
      {XKB_KEY_a, "a", 'a'},
      {XKB_KEY_A, "A", 'A'},
      {XKB_KEY_exclam, "exclam", '!'},
      {XKB_KEY_space, "space", ' '},
      {XKB_KEY_eacute, "eacute", 0xe9},
      {XKB_KEY_F5, "F5", 0},
      {XKB_KEY_Left, "Left", 0},
      {XKB_KEY_Prior, "Prior", 0},
      {XKB_KEY_KP_Enter, "KP_Enter", 0},
      {XKB_KEY_KP_1, "KP_1", '1'},
      {XKB_KEY_Control_L, "Control_L", 0},
      {XKB_KEY_NoSymbol, "", 0},
  };
  for (const row &r : rows) {
    char name[VESK_KEY_NAME_SIZE];
    EXPECT_EQ(vesk_xkb_key_name(r.keysym, name), r.c) << r.name;
    EXPECT_EQ(std::string(name), r.name);
  }
}

TEST(KeyNames, Win32VirtualKeysHaveTheXkbNames) {
  struct row {
    uint32_t vk;
    bool shift;
    const char *name;
    int32_t c;
  } rows[] = {
      {0x1b, false, "Escape", 0},
      {0x08, false, "BackSpace", 0},
      {0x0d, true, "Return", 0},
      {0x09, false, "Tab", 0},
      {0x09, true, "ISO_Left_Tab", 0},
      {0x41, false, "a", 'a'},
      {0x41, true, "A", 'A'},
      {0x5a, false, "z", 'z'},
      {0x31, false, "1", '1'},
      {0x31, true, "exclam", '!'},
      {0x20, false, "space", ' '},
      {0x74, false, "F5", 0},
      {0x87, false, "F24", 0},
      {0x25, true, "Left", 0},
      {0x21, false, "Prior", 0},
      {0x2e, false, "Delete", 0},
      {0x61, false, "KP_1", '1'},
      {0x6b, false, "KP_Add", '+'},
      {0xba, false, "semicolon", ';'},
      {0xde, true, "quotedbl", '"'},
      {0xa2, false, "Control_L", 0},
      {0x12, false, "Alt_L", 0},
      {0x07, false, "", 0},
      {0xff, true, "", 0},
  };
  for (const row &r : rows) {
    char name[VESK_KEY_NAME_SIZE];
    EXPECT_EQ(vesk_win32_key_name(r.vk, r.shift, name), r.c) << r.vk << " " << r.shift;
    EXPECT_EQ(std::string(name), r.name) << r.vk << " " << r.shift;
  }
}

} // namespace
