// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 host's windows: which top-level window is the frame, and how
// the surface window's procedure turns messages into events, hit tests,
// activation, focus and cursors.  Messages are sent with SendMessage to a
// surface window whose host has no render thread.
#include <new>

#include "host/vesk_host_win32.h"
#include "module/vesk_events.h"
#include "win_support.h"
#include "wtest.h"

namespace {

bool never_render(void *, int32_t, int32_t, bool) { return false; }

const vesk_provider_vtable k_inert = {
    VESK_ABI_VERSION, "inert", nullptr, nullptr, never_render, nullptr, nullptr, nullptr,
    nullptr, nullptr};

// A GPU-mode host over a surface, without a render thread: only the
// window procedure's view of it.
struct input_rig {
  HWND frame;
  vesk_surface *surface;
  vesk_w32_host *host;

  input_rig() {
    frame = make_frame(400, 300);
    surface = vesk_surface_alloc(&k_inert);
    host = new (std::calloc(1, sizeof(vesk_w32_host))) vesk_w32_host();
    host->ops = &vesk_w32_host_ops;
    host->surface = surface;
    host->frame_window = frame;
    host->requests.scale = 1.0;
    host->input_enabled = 1;
    vesk_w32_register_class();
    host->window = CreateWindowExW(WS_EX_NOACTIVATE, VESK_W32_CLASS_NAME, L"", WS_CHILD,
                                   10, 10, 200, 100, frame, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(host->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
    ShowWindow(host->window, SW_SHOWNOACTIVATE);
  }
  ~input_rig() {
    DestroyWindow(host->window);
    DestroyWindow(frame);
    host->~vesk_w32_host();
    std::free(host);
    vesk_surface_teardown(surface);
    vesk_surface_release(surface);
  }
  LRESULT send(UINT message, WPARAM wparam, LPARAM lparam) {
    return SendMessageW(host->window, message, wparam, lparam);
  }
  int32_t pop(vesk_queued_event *out, int32_t max) {
    return vesk_surface_pop_events(surface, out, max);
  }
};

void set_keys(bool shift, bool control, bool alt) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  keys[VK_CONTROL] = control ? 0x80 : 0;
  keys[VK_MENU] = alt ? 0x80 : 0;
  SetKeyboardState(keys);
}

} // namespace

TEST(Win32FrameSearch, TitleOutweighsSizeUpToAThousandPixels) {
  HWND a = reinterpret_cast<HWND>(0x100), b = reinterpret_cast<HWND>(0x200);
  struct row {
    int32_t a_w, a_h;
    bool a_title;
    int32_t b_w, b_h;
    bool b_title;
    HWND best;
  };
  // Expected size 800 x 600 throughout.
  const row rows[] = {
      {800, 600, false, 810, 600, false, a},  // nearest size
      {810, 600, false, 800, 600, false, b},
      {800, 600, false, 1700, 699, true, b},  // title with 999 more mismatch
      {800, 600, false, 1700, 700, true, a},  // exactly 1000 more: tie, earlier wins
      {800, 600, false, 1700, 701, true, a},  // over 1000 more: size wins
      {15, 600, true, 900, 600, false, b},    // 15 pixels is no candidate
      {16, 600, true, 900, 600, false, a},    // 16 is
  };
  for (const row &r : rows) {
    w32_window_search s;
    w32_search_init(&s, 1, L"t", 800, 600);
    vesk_host_search_consider(&s.rank, reinterpret_cast<uintptr_t>(a), r.a_w, r.a_h, r.a_title);
    vesk_host_search_consider(&s.rank, reinterpret_cast<uintptr_t>(b), r.b_w, r.b_h, r.b_title);
    EXPECT_TRUE(s.rank.found);
    EXPECT_EQ(reinterpret_cast<HWND>(s.rank.best), r.best);
  }
  w32_window_search none;
  w32_search_init(&none, 1, nullptr, 0, 0);
  vesk_host_search_consider(&none.rank, reinterpret_cast<uintptr_t>(a), 15, 15, false);
  EXPECT_TRUE(!none.rank.found);
  EXPECT_TRUE(none.rank.best == 0);
}

// Each window made here meets or fails one test of the candidate rules.
TEST(Win32FrameSearch, CandidatesAreVisibleFramesOfThisProcessOnly) {
  vesk_w32_register_class();
  HWND good = make_frame(300, 200, L"good");
  HWND hidden = make_frame(300, 200, L"hidden", false);
  HWND narrow = make_frame(15, 200, L"narrow");
  HWND wide_enough = make_frame(16, 200, L"wide-enough");
  HWND surface = CreateWindowExW(0, VESK_W32_CLASS_NAME, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 0, 0, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
  struct row {
    HWND window;
    DWORD pid;
    bool candidate;
  };
  const DWORD me = GetCurrentProcessId();
  const row rows[] = {
      {good, me, true},      {hidden, me, false},  {narrow, me, false},
      {wide_enough, me, true}, {surface, me, false},
      {good, me + 1, false},
  };
  for (const row &r : rows) {
    w32_window_search s;
    w32_search_init(&s, r.pid, nullptr, 0, 0);
    EXPECT_EQ(w32_enum_cb(r.window, reinterpret_cast<LPARAM>(&s)), TRUE);
    EXPECT_EQ(s.rank.found, r.candidate);
  }
  for (HWND w : {good, hidden, narrow, wide_enough, surface})
    DestroyWindow(w);
}

TEST(Win32FrameSearch, FindsByTitleAndSizeAndTakesALiveHint) {
  HWND small = make_frame(320, 240, L"emacs@small");
  HWND large = make_frame(800, 600, L"emacs@large \u00e9");
  HWND hidden = make_frame(100, 100, L"hidden", false);
  EXPECT_TRUE(w32_find_win(0, "emacs@large \xc3\xa9", 0, 0) == large);
  EXPECT_TRUE(w32_find_win(0, "emacs@small", 0, 0) == small);
  EXPECT_TRUE(w32_find_win(0, nullptr, 800, 600) == large);
  EXPECT_TRUE(w32_find_win(0, nullptr, 330, 250) == small);
  // A live hint wins whatever it is, even hidden.
  EXPECT_TRUE(w32_find_win(reinterpret_cast<uintptr_t>(hidden), "emacs@small", 320, 240) ==
              hidden);
  DestroyWindow(hidden);
  EXPECT_TRUE(w32_find_win(reinterpret_cast<uintptr_t>(hidden), "emacs@small", 0, 0) == small);
  DestroyWindow(small);
  DestroyWindow(large);
}

// Wheel messages carry a place on the screen.
LPARAM screen_lparam(HWND window, int x, int y) {
  POINT at = {x, y};
  ClientToScreen(window, &at);
  return MAKELPARAM(at.x, at.y);
}

TEST(Win32Input, PointerMessagesBecomeEventsInFramePixels) {
  input_rig rig;
  set_keys(false, false, false);
  rig.host->requests.scale = 1.25;
  EXPECT_EQ(rig.send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 50)), 0);
  EXPECT_EQ(rig.send(WM_MOUSEMOVE, 0, MAKELPARAM(105, 50)), 0);
  EXPECT_EQ(rig.send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 20)), 0);
  EXPECT_EQ(rig.send(WM_RBUTTONUP, 0, MAKELPARAM(10, 20)), 0);
  EXPECT_EQ(rig.send(WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(-5, 5)), 0);
  EXPECT_EQ(rig.send(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)),
                     screen_lparam(rig.host->window, 25, 50)),
            0);
  EXPECT_EQ(rig.send(WM_MOUSEHWHEEL, MAKEWPARAM(0, 240), screen_lparam(rig.host->window, 50, 25)),
            0);
  EXPECT_EQ(rig.send(WM_MOUSELEAVE, 0, 0), 0);
  EXPECT_EQ(rig.send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)), 0);
  vesk_queued_event ev[16] = {};
  struct row {
    int32_t type, code, clicks;
    double x, y, dx, dy;
  };
  const row want[] = {
      {VESK_EVENT_POINTER_ENTER, 0, 0, 80, 40, 0, 0},
      {VESK_EVENT_POINTER_MOVE, 0, 0, 80, 40, 0, 0},
      {VESK_EVENT_POINTER_MOVE, 0, 0, 84, 40, 0, 0},
      {VESK_EVENT_POINTER_DOWN, 3, 1, 8, 16, 0, 0},
      {VESK_EVENT_POINTER_UP, 3, 0, 8, 16, 0, 0},
      {VESK_EVENT_POINTER_DOWN, 2, 1, -4, 4, 0, 0},
      {VESK_EVENT_WHEEL, 0, 0, 20, 40, 0, -1},
      {VESK_EVENT_WHEEL, 0, 0, 40, 20, 2, 0},
      {VESK_EVENT_POINTER_LEAVE, 0, 0, 0, 0, 0, 0},
      {VESK_EVENT_POINTER_ENTER, 0, 0, 8, 8, 0, 0},
      {VESK_EVENT_POINTER_MOVE, 0, 0, 8, 8, 0, 0},
  };
  const int count = static_cast<int>(sizeof want / sizeof want[0]);
  ASSERT_EQ(rig.pop(ev, 16), count);
  for (int i = 0; i < count; i++) {
    const vesk_event &e = ev[i].event;
    EXPECT_EQ(e.type, want[i].type);
    EXPECT_EQ(e.code, want[i].code);
    EXPECT_EQ(e.clicks, want[i].clicks);
    // A leave has the pointer's place wherever it really is.
    if (e.type != VESK_EVENT_POINTER_LEAVE) {
      EXPECT_NEAR(e.x, want[i].x, 1e-9);
      EXPECT_NEAR(e.y, want[i].y, 1e-9);
    }
    EXPECT_NEAR(e.dx, want[i].dx, 1e-9);
    EXPECT_NEAR(e.dy, want[i].dy, 1e-9);
    EXPECT_EQ(e.modifiers, 0);
    EXPECT_EQ(e.key[0], '\0');
  }
}

TEST(Win32Input, ModifiersComeFromTheKeyState) {
  input_rig rig;
  struct row {
    bool shift, control, alt;
    int32_t mods;
  };
  const row rows[] = {{true, true, false, 3}, {false, false, true, 4}, {true, false, false, 1},
                      {false, false, false, 0}};
  for (const row &r : rows) {
    set_keys(r.shift, r.control, r.alt);
    rig.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
    vesk_queued_event ev = {};
    ASSERT_EQ(rig.pop(&ev, 1), 1);
    EXPECT_EQ(ev.event.modifiers, r.mods);
    EXPECT_EQ(ev.event.code, 1);
  }
  set_keys(false, false, false);
}

TEST(Win32Input, WithPointerInputOffNothingIsQueuedAndClicksFallThrough) {
  input_rig rig;
  rig.host->input_enabled = 0;
  EXPECT_EQ(rig.send(WM_NCHITTEST, 0, MAKELPARAM(20, 20)), HTTRANSPARENT);
  rig.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  rig.send(WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  rig.send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  vesk_queued_event ev = {};
  EXPECT_EQ(rig.pop(&ev, 1), 0);
  rig.host->input_enabled = 1;
  EXPECT_EQ(rig.send(WM_NCHITTEST, 0, MAKELPARAM(20, 20)), HTCLIENT);
  rig.host->input_enabled = 0;
  rig.host->container_mode = true;
  EXPECT_EQ(rig.send(WM_NCHITTEST, 0, MAKELPARAM(20, 20)), HTCLIENT);
  // A container's own input is its provider's: no events from here.
  rig.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  EXPECT_EQ(rig.pop(&ev, 1), 0);
  rig.host->container_mode = false;
}

TEST(Win32Input, BeforeTheHostIsStoredEverythingGoesToTheDefault) {
  input_rig rig;
  SetWindowLongPtrW(rig.host->window, GWLP_USERDATA, 0);
  EXPECT_EQ(rig.send(WM_NCHITTEST, 0, MAKELPARAM(20, 20)), HTTRANSPARENT);
  EXPECT_EQ(rig.send(WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
  rig.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  vesk_queued_event ev = {};
  EXPECT_EQ(rig.pop(&ev, 1), 0);
  SetWindowLongPtrW(rig.host->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rig.host));
}

TEST(Win32Input, ActivationOnlyWithKeyCaptureOrInAContainer) {
  input_rig rig;
  struct row {
    bool container;
    int32_t focus_mode;
    LRESULT result;
  };
  const row rows[] = {{false, 0, MA_NOACTIVATE}, {false, 1, MA_ACTIVATE},
                      {false, 2, MA_NOACTIVATE}, {true, 0, MA_ACTIVATE}};
  for (const row &r : rows) {
    rig.host->container_mode = r.container;
    rig.host->focus_mode = r.focus_mode;
    EXPECT_EQ(rig.send(WM_MOUSEACTIVATE, 0, 0), r.result);
  }
  rig.host->container_mode = false;
}

TEST(Win32Input, KeyCaptureTakesFocusOnPressAndEscapeGivesItBack) {
  input_rig rig;
  set_keys(false, false, false);
  SetFocus(rig.frame);
  // Keys without capture are not events.
  rig.send(WM_KEYDOWN, 'A', 0x1e0001);
  vesk_queued_event ev[4] = {};
  EXPECT_EQ(rig.pop(ev, 4), 0);

  rig.host->focus_mode = 1;
  rig.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
  EXPECT_TRUE(GetFocus() == rig.host->window);
  rig.send(WM_KEYDOWN, 'A', 0x1e0001);
  rig.send(WM_KEYUP, 'A', static_cast<LPARAM>(0xc01e0001));
  // Escape with Shift keeps the focus; Escape alone hands it back.
  set_keys(true, false, false);
  rig.send(WM_KEYDOWN, VK_ESCAPE, 0x010001);
  EXPECT_TRUE(GetFocus() == rig.host->window);
  set_keys(false, false, false);
  rig.send(WM_KEYDOWN, VK_ESCAPE, 0x010001);
  EXPECT_TRUE(GetFocus() == rig.frame);
  vesk_queued_event all[8] = {};
  ASSERT_EQ(rig.pop(all, 8), 5);
  EXPECT_EQ(all[0].event.type, VESK_EVENT_POINTER_DOWN);
  EXPECT_EQ(all[0].event.clicks, 1);
  EXPECT_EQ(all[1].event.type, VESK_EVENT_KEY_DOWN);
  EXPECT_EQ(all[2].event.type, VESK_EVENT_KEY_UP);
  // Both Escapes are events, the one that gave the focus away too.
  EXPECT_EQ(all[3].event.modifiers, 1);
  EXPECT_EQ(all[4].event.type, VESK_EVENT_KEY_DOWN);
  EXPECT_EQ(all[4].event.code, 1);
  EXPECT_EQ(all[4].event.modifiers, 0);
}

TEST(Win32Input, KeyEventsCarryTheScanCode) {
  input_rig rig;
  rig.host->focus_mode = 1;
  set_keys(false, true, false);
  rig.send(WM_KEYDOWN, 'A', 0x011e0001); // extended bit set, not reported
  rig.send(WM_KEYUP, 'A', static_cast<LPARAM>(0xc01e0001));
  set_keys(false, false, false);
  vesk_queued_event ev[2] = {};
  ASSERT_EQ(rig.pop(ev, 2), 2);
  EXPECT_EQ(ev[0].event.type, VESK_EVENT_KEY_DOWN);
  EXPECT_EQ(ev[0].event.code, 0x1e);
  EXPECT_EQ(ev[0].event.modifiers, 2);
  EXPECT_EQ(ev[1].event.type, VESK_EVENT_KEY_UP);
  EXPECT_EQ(ev[1].event.code, 0x1e);
  EXPECT_EQ(ev[1].event.key[0], '\0');
}

TEST(Win32Input, KeyEventsCarryTheKeyNames) {
  input_rig rig;
  rig.host->focus_mode = 1;
  struct row {
    UINT message;
    WPARAM vk;
    bool shift, control, alt;
    bool consumed;
    const char *name;
    int32_t c, modifiers;
  };
  const row rows[] = {
      {WM_KEYDOWN, 'X', false, true, false, true, "x", 'x', 2},
      {WM_KEYDOWN, 'A', true, false, false, true, "A", 'A', 1},
      {WM_KEYDOWN, '1', true, false, false, true, "exclam", '!', 1},
      {WM_KEYDOWN, VK_BACK, false, false, false, true, "BackSpace", 0, 0},
      {WM_KEYUP, VK_F5, false, false, false, true, "F5", 0, 0},
      // Alt combinations are system keys: events, then the default.
      {WM_SYSKEYDOWN, VK_LEFT, false, false, true, false, "Left", 0, 4},
      {WM_SYSKEYUP, VK_LEFT, false, false, true, false, "Left", 0, 4},
  };
  for (const row &r : rows) {
    set_keys(r.shift, r.control, r.alt);
    LRESULT result = rig.send(r.message, r.vk, 0x4b0001);
    if (r.consumed)
      EXPECT_EQ(result, 0);
    vesk_queued_event ev = {};
    vesk_event_extra extra = {};
    ASSERT_EQ(vesk_events_pop(rig.surface, &ev, &extra, 1), 1);
    bool down = r.message == WM_KEYDOWN || r.message == WM_SYSKEYDOWN;
    EXPECT_EQ(ev.event.type, down ? VESK_EVENT_KEY_DOWN : VESK_EVENT_KEY_UP);
    EXPECT_EQ(ev.event.code, 0x4b);
    EXPECT_EQ(ev.event.modifiers, r.modifiers);
    EXPECT_EQ(ev.event.reserved, r.c);
    EXPECT_TRUE(std::strcmp(extra.key_name, r.name) == 0);
  }
  set_keys(false, false, false);
}

TEST(Win32Input, CursorFollowsTheCodeOverTheClientArea) {
  input_rig rig;
  struct row {
    int32_t code;
    LPCSTR shape;
  };
  const row rows[] = {{1, IDC_HAND}, {2, IDC_IBEAM}, {3, IDC_SIZEWE}, {4, IDC_SIZENS},
                      {5, IDC_SIZEALL}, {0, IDC_ARROW}, {9, IDC_ARROW}};
  for (const row &r : rows) {
    vesk_host_set_cursor(rig.host, r.code);
    EXPECT_EQ(rig.host->cursor.load(), r.code);
    EXPECT_EQ(rig.send(WM_SETCURSOR, reinterpret_cast<WPARAM>(rig.host->window),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              1);
    EXPECT_TRUE(GetCursor() == LoadCursorA(nullptr, r.shape));
  }
}

TEST(Win32Input, PaintAsksForARedrawAndNothingIsErased) {
  input_rig rig;
  struct row {
    bool container;
    int32_t destroyed;
    int32_t redraw;
  };
  const row rows[] = {{false, 0, 1}, {true, 0, 0}, {false, 1, 0}};
  for (const row &r : rows) {
    rig.host->container_mode = r.container;
    rig.host->destroyed.store(r.destroyed);
    rig.host->needs_redraw.store(0);
    InvalidateRect(rig.host->window, nullptr, FALSE);
    EXPECT_EQ(rig.send(WM_PAINT, 0, 0), 0);
    EXPECT_EQ(rig.host->needs_redraw.load(), r.redraw);
    // Validated: no further paint is pending.
    EXPECT_TRUE(!GetUpdateRect(rig.host->window, nullptr, FALSE));
  }
  rig.host->container_mode = false;
  rig.host->destroyed.store(0);
  HDC dc = GetDC(rig.host->window);
  EXPECT_EQ(rig.send(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  ReleaseDC(rig.host->window, dc);
}
