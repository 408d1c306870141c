// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 host's own plain rules, driven by tables: the Xft.dpi reading
// and how X input reads as event records.

#include <gtest/gtest.h>

#include <cstring>

#include "host/vesk_host_x11.h"

namespace {

TEST(X11Rules, ReadsXftDpiFromResources) {
  struct row {
    const char *text;
    size_t length; // 0: the whole string
    double want;
  } rows[] = {
      {"Xft.dpi:\t120\n", 0, 1.25},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 0, 1.5},
      {"Xft.dpi:\t96", 10, 9.0 / 96}, // the length bounds the value
      {"Xft.dpix:\t120\n", 0, 0},
      {"*Xft.dpi:\t120\n", 0, 0},
      {"Xft.dpi:\t0\n", 0, 0},
      {"Xft.dpi:\t-96\n", 0, 0},
      {"", 0, 0},
  };
  for (const row &r : rows) {
    size_t length = r.length != 0 ? r.length : std::strlen(r.text);
    EXPECT_DOUBLE_EQ(vesk_x11_parse_dpi_scale(r.text, length), r.want) << r.text;
  }
  EXPECT_EQ(vesk_x11_parse_dpi_scale(nullptr, 10), 0);
}

// ---- Input as event records ----

TEST(X11Rules, ModifiersAreShiftControlAndAltOnly) {
  struct row {
    uint32_t state;
    int32_t want;
  } rows[] = {{0, 0},      {1, 1},  {4, 2},  {5, 3},       {8, 4},
              {1 | 4 | 8, 7}, {2, 0}, {16, 0}, {0x40, 0}, {0x100 | 0x2000, 0}};
  for (const row &r : rows)
    EXPECT_EQ(vesk_x11_modifiers(r.state), r.want) << r.state;
}

TEST(X11Rules, KeyModifiersAreThoseOnceTheKeyIsHandled) {
  // X state bits: Shift 1, Lock 2, Control 4, Mod1 8.
  struct row {
    const char *what;
    uint32_t state, key_mods;
    bool press;
    int32_t want;
  } rows[] = {
      {"shift down", 0, 1, true, 1},
      {"shift up", 1, 1, false, 0},
      {"control down with shift held", 1, 4, true, 3},
      {"control up with shift held", 5, 4, false, 1},
      {"alt down", 0, 8, true, 4},
      {"alt up", 8, 8, false, 0},
      {"a letter with shift held, down", 1, 0, true, 1},
      {"a letter with shift held, up", 1, 0, false, 1},
      {"caps lock down", 0, 2, true, 0},
  };
  for (const row &r : rows)
    EXPECT_EQ(vesk_x11_key_modifiers(r.state, r.key_mods, r.press), r.want) << r.what;
}

TEST(X11Rules, PointerNotificationsBecomeRecords) {
  const int32_t motion = VESK_X11_POINTER_MOTION, press = VESK_X11_POINTER_PRESS,
                release = VESK_X11_POINTER_RELEASE, enter = VESK_X11_POINTER_ENTER,
                leave = VESK_X11_POINTER_LEAVE;
  struct row {
    const char *what;
    int32_t kind;
    uint32_t button, state;
    double scale;
    bool made;
    int32_t type, code, clicks, modifiers;
    double x, y, dx, dy;
  } rows[] = {
      {"motion", motion, 0, 0, 1, true, 1, 0, 0, 0, 100, 50, 0, 0},
      {"motion at 1.25", motion, 0, 0, 1.25, true, 1, 0, 0, 0, 80, 40, 0, 0},
      {"scale 0 counts as 1", motion, 0, 0, 0, true, 1, 0, 0, 0, 100, 50, 0, 0},
      {"negative scale counts as 1", motion, 0, 0, -2, true, 1, 0, 0, 0, 100, 50, 0, 0},
      {"left down", press, 1, 0, 1, true, 2, 1, 1, 0, 100, 50, 0, 0},
      {"middle down, shift+control", press, 2, 5, 1, true, 2, 2, 1, 3, 100, 50, 0, 0},
      {"right down at 2", press, 3, 8, 2, true, 2, 3, 1, 4, 50, 25, 0, 0},
      {"left up", release, 1, 0, 1, true, 3, 1, 0, 0, 100, 50, 0, 0},
      {"right up", release, 3, 0, 1.25, true, 3, 3, 0, 0, 80, 40, 0, 0},
      {"wheel up", press, 4, 0, 1, true, 4, 0, 0, 0, 100, 50, 0, 1},
      {"wheel down", press, 5, 1, 1, true, 4, 0, 0, 1, 100, 50, 0, -1},
      {"wheel down at 1.25", press, 5, 0, 1.25, true, 4, 0, 0, 0, 80, 40, 0, -1},
      {"wheel left", press, 6, 0, 1, true, 4, 0, 0, 0, 100, 50, -1, 0},
      {"wheel right, control", press, 7, 4, 2, true, 4, 0, 0, 2, 50, 25, 1, 0},
      {"enter", enter, 0, 0, 1, true, 9, 0, 0, 0, 100, 50, 0, 0},
      {"enter at 2 with alt", enter, 0, 8, 2, true, 9, 0, 0, 4, 50, 25, 0, 0},
      {"leave", leave, 0, 1, 1.25, true, 8, 0, 0, 1, 80, 40, 0, 0},
      {"wheel up released", release, 4, 0, 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"wheel right released", release, 7, 0, 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"back button", press, 8, 0, 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"unknown kind", 9, 1, 0, 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const row &r : rows) {
    vesk_event e;
    std::memset(&e, 0x5a, sizeof e);
    ASSERT_EQ(vesk_x11_pointer_event(r.kind, r.button, 100, 50, r.state, r.scale, &e), r.made)
        << r.what;
    if (!r.made)
      continue;
    EXPECT_EQ(e.type, r.type) << r.what;
    EXPECT_EQ(e.code, r.code) << r.what;
    EXPECT_EQ(e.clicks, r.clicks) << r.what;
    EXPECT_EQ(e.modifiers, r.modifiers) << r.what;
    EXPECT_DOUBLE_EQ(e.x, r.x) << r.what;
    EXPECT_DOUBLE_EQ(e.y, r.y) << r.what;
    EXPECT_DOUBLE_EQ(e.dx, r.dx) << r.what;
    EXPECT_DOUBLE_EQ(e.dy, r.dy) << r.what;
    EXPECT_EQ(e.phase, 0) << r.what;
    EXPECT_EQ(e.key[0], '\0') << r.what;
  }
}

TEST(X11Rules, KeyTextIsCutAtACharacterAndControlsGiveNone) {
  struct row {
    const char *what, *text, *want;
  } rows[] = {
      {"letter", "a", "a"},
      {"two-byte letter", "\xc3\xa9", "\xc3\xa9"},
      {"exactly 15 bytes", "abcdefghijklmno", "abcdefghijklmno"},
      {"16 bytes lose the last", "abcdefghijklmnop", "abcdefghijklmno"},
      {"a 2-byte letter across the cut goes whole", "abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
      {"a 4-byte letter across the cut goes whole",
       "abcdefghijkl\xf0\x9f\x98\x80", "abcdefghijkl"},
      {"a 3-byte letter ending at 15 stays", "abcdefghijkl\xe2\x82\xac", "abcdefghijkl\xe2\x82\xac"},
      {"escape", "\x1b", ""},
      {"return", "\r", ""},
      {"control-a", "\x01", ""},
      {"delete", "\x7f", ""},
      {"empty", "", ""},
  };
  for (const row &r : rows) {
    char out[VESK_X11_KEY_TEXT];
    std::memset(out, 0x5a, sizeof out);
    vesk_x11_key_text(r.text, std::strlen(r.text), out);
    EXPECT_STREQ(out, r.want) << r.what;
  }
  char out[VESK_X11_KEY_TEXT] = "x";
  vesk_x11_key_text(nullptr, 3, out);
  EXPECT_STREQ(out, "");
}

} // namespace
