// SPDX-License-Identifier: GPL-3.0-or-later
// X input on surface windows against a real X server (the private Xvfb
// display the tests run under): xdotool drives the pointer and keyboard
// through XTEST, the events arrive in the surface's ring through the input
// thread, and the window's selection, input shape, focus and cursor are
// read back from X.  The cursor shown is read as the XFIXES image of the
// pointer's cursor and compared with the test's own cursor-font cursors.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/vesk_host_x11.h"
#include "module/vesk_events.h"
#include "x11_test_support.h"

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Where the surface sits in the frame (frame pixels) and where the
// pointer rests when it must be over the frame but not the surface.
constexpr int32_t k_left = 100, k_top = 50, k_width = 200, k_height = 150;
constexpr int32_t k_rest_x = 600, k_rest_y = 440;

uint32_t focus_window() {
  xcb_get_input_focus_reply_t *f =
      xcb_get_input_focus_reply(xd().c, xcb_get_input_focus(xd().c), nullptr);
  uint32_t w = f != nullptr ? f->focus : 0;
  std::free(f);
  return w;
}

void set_focus(uint32_t window) {
  xcb_set_input_focus(xd().c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  x_sync();
}

// The events any client selected on the window: the test selects none on
// surface windows, so these are the module's.
uint32_t selected_events(uint32_t window) {
  xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(
      xd().c, xcb_get_window_attributes(xd().c, window), nullptr);
  uint32_t mask = a != nullptr ? a->all_event_masks : 0;
  std::free(a);
  return mask;
}

int32_t input_rects(uint32_t window) {
  xcb_shape_get_rectangles_reply_t *r = xcb_shape_get_rectangles_reply(
      xd().c, xcb_shape_get_rectangles(xd().c, window, XCB_SHAPE_SK_INPUT), nullptr);
  int32_t n = r != nullptr ? xcb_shape_get_rectangles_rectangles_length(r) : -1;
  std::free(r);
  return n;
}

struct geometry {
  int32_t x, y;
};

geometry origin_of(uint32_t win) {
  xcb_get_geometry_reply_t *g =
      xcb_get_geometry_reply(xd().c, xcb_get_geometry(xd().c, win), nullptr);
  geometry out = {};
  if (g != nullptr)
    out = {g->x, g->y};
  std::free(g);
  return out;
}

// xdotool with the given arguments; it works through XTEST and returns
// once its requests are sent.
void xdo(const std::string &args) {
  std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string move_to(int32_t x, int32_t y) {
  return "mousemove " + std::to_string(x) + " " + std::to_string(y) + " ";
}


// ---- A provider that draws nothing ----

void *quiet_create(vesk_surface *s, const vesk_host_api *, const vesk_gpu_context *,
                   const char *) {
  return s;
}
bool quiet_render(void *, int32_t, int32_t, bool) { return true; }

const vesk_provider_vtable k_gpu_provider = {VESK_ABI_VERSION, "quiet", quiet_create,
                                             nullptr,          quiet_render, nullptr,
                                             nullptr,          nullptr,      nullptr,
                                             nullptr};
const vesk_provider_vtable k_container_provider = {
    VESK_ABI_VERSION, "quiet-container", quiet_create, nullptr, nullptr, nullptr,
    nullptr,          nullptr,           nullptr,      nullptr};

vesk_surface *make_surface(const vesk_provider_vtable *vt) {
  void *mem = std::calloc(1, sizeof(vesk_surface));
  auto *s = new (mem) vesk_surface();
  s->provider = vt;
  s->container_mode = vt->render == nullptr;
  s->refcount.store(1);
  s->scale = 1.0;
  return s;
}

std::vector<vesk_event> pop_all(vesk_surface *s) {
  std::vector<vesk_event> out;
  vesk_queued_event slots[VESK_POLL_MAX];
  for (;;) {
    int32_t n = vesk_surface_pop_events(s, slots, VESK_POLL_MAX);
    for (int32_t i = 0; i < n; i++)
      out.push_back(slots[i].event);
    if (n < VESK_POLL_MAX)
      return out;
  }
}

std::vector<vesk_event> of_type(const std::vector<vesk_event> &events, int32_t type) {
  std::vector<vesk_event> out;
  for (const vesk_event &e : events)
    if (e.type == type)
      out.push_back(e);
  return out;
}

class X11Input : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
    frame = make_frame();
    s = make_surface(&k_gpu_provider);
    host = vesk_host_create(s);
    ASSERT_NE(host, nullptr);
    vesk_raw_handle raw = {};
    ASSERT_TRUE(vesk_host_get_raw_handle(host, &raw));
    win = static_cast<uint32_t>(raw.window);
    // Emacs has the focus; the pointer rests on it.
    set_focus(frame);
    xdo(move_to(k_rest_x, k_rest_y));
  }
  void TearDown() override {
    vesk_host_destroy(host);
    vesk_surface_release(s);
    xcb_destroy_window(xd().c, frame);
    x_sync();
  }
  void configure(int32_t input, int32_t focus_mode, double frame_width = 640,
                 double frame_height = 480) {
    vesk_surface_config c = placed(k_left, k_top, k_width, k_height);
    c.input_enabled = input;
    c.focus_mode = focus_mode;
    ASSERT_TRUE(vesk_host_configure(host, frame, nullptr, frame_width, frame_height, &c));
    pop_all(s);
  }
  // Gather events until `done` holds for what came so far.
  std::vector<vesk_event> gather(const std::function<bool(const std::vector<vesk_event> &)> &done) {
    std::vector<vesk_event> got;
    eventually([&] {
      std::vector<vesk_event> more = pop_all(s);
      got.insert(got.end(), more.begin(), more.end());
      return done(got);
    });
    return got;
  }
  std::vector<vesk_event> gather_until(int32_t type, size_t count = 1) {
    return gather([type, count](const std::vector<vesk_event> &got) {
      return of_type(got, type).size() >= count;
    });
  }
  // X has handled every request the module sent so far: one round trip
  // on its own connection.
  void module_sync() { vesk_x11_window_alive(win); }

  uint32_t frame = 0, win = 0;
  vesk_surface *s = nullptr;
  vesk_host *host = nullptr;
};

TEST_F(X11Input, ButtonsAndMotionCarryCodeClicksPositionAndModifiers) {
  struct row {
    const char *what;
    double frame_width; // Lisp's frame width: 640 is scale 1, 512 is 1.25
    int32_t button;
    const char *held; // xdotool key names held during the click
    double scale;
    int32_t modifiers;
  } rows[] = {
      {"left", 640, 1, nullptr, 1, 0},
      {"middle", 640, 2, nullptr, 1, 0},
      {"right at 1.25", 512, 3, nullptr, 1.25, 0},
      {"shift+control", 640, 1, "shift ctrl", 1, 3},
      {"alt", 640, 1, "alt", 1, 4},
  };
  for (const row &r : rows) {
    configure(1, 0, r.frame_width, r.frame_width * 480 / 640);
    geometry g = origin_of(win);
    std::string held = r.held != nullptr ? r.held : "";
    xdo(move_to(g.x + 50, g.y + 40) + (held.empty() ? "" : "keydown " + held + " ") + "click " +
        std::to_string(r.button) + (held.empty() ? "" : " keyup " + held));
    std::vector<vesk_event> got = gather_until(3);
    std::vector<vesk_event> moves = of_type(got, 1), downs = of_type(got, 2),
                            ups = of_type(got, 3);
    ASSERT_FALSE(moves.empty()) << r.what;
    ASSERT_EQ(downs.size(), 1u) << r.what;
    ASSERT_EQ(ups.size(), 1u) << r.what;
    EXPECT_DOUBLE_EQ(moves.back().x, 50 / r.scale) << r.what;
    EXPECT_DOUBLE_EQ(moves.back().y, 40 / r.scale) << r.what;
    EXPECT_EQ(downs[0].code, r.button) << r.what;
    EXPECT_EQ(downs[0].clicks, 1) << r.what;
    EXPECT_DOUBLE_EQ(downs[0].x, 50 / r.scale) << r.what;
    EXPECT_DOUBLE_EQ(downs[0].y, 40 / r.scale) << r.what;
    EXPECT_EQ(downs[0].modifiers, r.modifiers) << r.what;
    EXPECT_EQ(ups[0].code, r.button) << r.what;
    EXPECT_EQ(ups[0].clicks, 0) << r.what;
    EXPECT_EQ(ups[0].modifiers, r.modifiers) << r.what;
    EXPECT_STREQ(downs[0].key, "") << r.what;
    // Without key capture the focus stays with Emacs.
    EXPECT_EQ(focus_window(), frame) << r.what;
    xdo(move_to(k_rest_x, k_rest_y));
  }
}

TEST_F(X11Input, WheelButtonsGiveStepsOnBothAxesAndNoReleases) {
  configure(1, 0);
  xdo(move_to(k_left + 20, k_top + 20) + "click 4 click 5 click 6 click 7 click 1");
  std::vector<vesk_event> got = gather_until(3);
  std::vector<vesk_event> wheels = of_type(got, 4);
  ASSERT_EQ(wheels.size(), 4u);
  const double want[4][2] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}}; // dx, dy
  for (int i = 0; i < 4; i++) {
    EXPECT_DOUBLE_EQ(wheels[i].dx, want[i][0]) << i;
    EXPECT_DOUBLE_EQ(wheels[i].dy, want[i][1]) << i;
    EXPECT_DOUBLE_EQ(wheels[i].x, 20) << i;
    EXPECT_DOUBLE_EQ(wheels[i].y, 20) << i;
    EXPECT_EQ(wheels[i].code, 0) << i;
  }
  // The left click's release is the only one.
  EXPECT_EQ(of_type(got, 3).size(), 1u);
  EXPECT_EQ(of_type(got, 2).size(), 1u);
}

TEST_F(X11Input, PointerInputOffLetsClicksFallThroughToTheFrame) {
  uint32_t frame_press = XCB_EVENT_MASK_BUTTON_PRESS;
  xcb_change_window_attributes(xd().c, frame, XCB_CW_EVENT_MASK, &frame_press);
  x_sync();
  struct row {
    int32_t input;
    bool surface_gets_it;
  } rows[] = {{0, false}, {1, true}, {0, false}};
  for (const row &r : rows) {
    configure(r.input, 1);
    EXPECT_EQ(input_rects(win) > 0, r.input != 0) << r.input;
    EXPECT_EQ((selected_events(win) & XCB_EVENT_MASK_BUTTON_PRESS) != 0, r.input != 0);
    EXPECT_EQ((selected_events(win) & XCB_EVENT_MASK_POINTER_MOTION) != 0, r.input != 0);
    xdo(move_to(k_left + 30, k_top + 30) + "click 1 " + move_to(k_rest_x, k_rest_y) + "click 1");
    // The last click lands on the frame either way, so once it is there
    // the first has been delivered too.
    int frame_presses = 0;
    int16_t first_x = -1;
    eventually([&] {
      while (xcb_generic_event_t *ev = xcb_poll_for_event(xd().c)) {
        if ((ev->response_type & 0x7f) == XCB_BUTTON_PRESS) {
          if (frame_presses++ == 0)
            first_x = reinterpret_cast<xcb_button_press_event_t *>(ev)->event_x;
        }
        std::free(ev);
      }
      return frame_presses >= (r.surface_gets_it ? 1 : 2);
    });
    ASSERT_EQ(frame_presses, r.surface_gets_it ? 1 : 2) << r.input;
    EXPECT_EQ(first_x, r.surface_gets_it ? k_rest_x : k_left + 30) << r.input;
    module_sync();
    std::vector<vesk_event> got = pop_all(s);
    EXPECT_EQ(of_type(got, 2).size(), r.surface_gets_it ? 1u : 0u) << r.input;
    EXPECT_EQ(of_type(got, 1).empty(), !r.surface_gets_it) << r.input;
    // Focus moves only with pointer input on and key capture.
    EXPECT_TRUE(eventually([&] { return focus_window() == (r.surface_gets_it ? win : frame); }))
        << r.input;
    set_focus(frame);
  }
}

TEST_F(X11Input, KeyCaptureTakesTheFocusOnAPressAndEscapeGivesItBack) {
  configure(1, 1);
  // Hovering takes nothing: the keys still go to Emacs.
  xdo(move_to(k_left + 10, k_top + 10) + "key a");
  EXPECT_EQ(selected_events(win) & XCB_EVENT_MASK_KEY_PRESS, 0u);
  EXPECT_EQ(focus_window(), frame);

  xdo("click 1");
  ASSERT_TRUE(eventually([&] { return focus_window() == win; }));
  ASSERT_TRUE(eventually(
      [&] { return (selected_events(win) & XCB_EVENT_MASK_KEY_PRESS) != 0; }));
  std::vector<vesk_event> got = gather_until(3);
  EXPECT_TRUE(of_type(got, 6).empty()) << "a hovered key went to the surface";
  ASSERT_EQ(of_type(got, 2).size(), 1u);

  struct row {
    const char *keys;
    const char *text;
    int32_t modifiers;
    bool keeps_focus;
  } rows[] = {
      {"a", "a", 0, true},
      {"shift+a", "A", 1, true},
      {"ctrl+a", "", 2, true},
      {"shift+Escape", "", 1, true},
      {"Escape", "", 0, false},
  };
  for (const row &r : rows) {
    // Modifier keys are keys too: each of the combination goes down and,
    // while the surface keeps the focus, up again.
    size_t keys = 1 + static_cast<size_t>(std::count(r.keys, r.keys + std::strlen(r.keys), '+'));
    xdo(std::string("key ") + r.keys);
    if (r.keeps_focus)
      got = gather_until(7, keys);
    else
      got = gather([&](const std::vector<vesk_event> &so_far) {
        return of_type(so_far, 6).size() >= keys && focus_window() == frame;
      });
    std::vector<vesk_event> downs = of_type(got, 6), ups = of_type(got, 7);
    ASSERT_EQ(downs.size(), keys) << r.keys;
    const vesk_event &last = downs.back();
    EXPECT_GT(last.code, 7) << r.keys; // X keycodes start at 8
    EXPECT_STREQ(last.key, r.text) << r.keys;
    EXPECT_EQ(last.modifiers, r.modifiers) << r.keys;
    if (r.keeps_focus) {
      ASSERT_EQ(ups.size(), keys) << r.keys;
      EXPECT_TRUE(std::any_of(ups.begin(), ups.end(),
                              [&](const vesk_event &e) { return e.code == last.code; }))
          << r.keys;
      module_sync();
      EXPECT_EQ(focus_window(), win) << r.keys;
    } else {
      EXPECT_EQ(focus_window(), frame) << r.keys;
    }
  }
  // Back with Emacs, the keys stop reaching the surface.
  EXPECT_TRUE(eventually(
      [&] { return (selected_events(win) & XCB_EVENT_MASK_KEY_PRESS) == 0; }));
}

// Key presses that reached the frame on the test's connection, which
// selects them there as Emacs does.
int frame_key_presses() {
  x_sync();
  int n = 0;
  while (xcb_generic_event_t *ev = xcb_poll_for_event(xd().c)) {
    if ((ev->response_type & 0x7f) == XCB_KEY_PRESS)
      n++;
    std::free(ev);
  }
  return n;
}

TEST_F(X11Input, KeysTypedRightAfterTheClickGoToTheSurface) {
  uint32_t frame_keys = XCB_EVENT_MASK_KEY_PRESS;
  xcb_change_window_attributes(xd().c, frame, XCB_CW_EVENT_MASK, &frame_keys);
  configure(1, 1);
  EXPECT_EQ(frame_key_presses(), 0);
  // One xdotool run: the keys follow the click at once.
  xdo(move_to(k_left + 10, k_top + 10) + "mousedown 1 key --delay 0 b c d mouseup 1");
  std::vector<vesk_event> got = gather_until(7, 3);
  std::vector<vesk_event> downs = of_type(got, 6);
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_STREQ(downs[0].key, "b");
  EXPECT_STREQ(downs[1].key, "c");
  EXPECT_STREQ(downs[2].key, "d");
  EXPECT_EQ(frame_key_presses(), 0) << "keys went past the surface to the frame";

  // Escape hands the keyboard back: keys typed once the focus is back
  // reach the frame, though the pointer still rests on the surface.
  xdo("key Escape");
  EXPECT_TRUE(eventually([&] { return focus_window() == frame; }));
  xdo("key e");
  int at_frame = 0;
  EXPECT_TRUE(eventually([&] { return (at_frame += frame_key_presses()) >= 1; }));
  module_sync();
  got = pop_all(s);
  EXPECT_EQ(of_type(got, 6).size(), 1u); // the Escape
  EXPECT_EQ(at_frame, 1);
}

TEST_F(X11Input, AModifierKeyCountsOnItsOwnDownAndNotOnItsUp) {
  configure(1, 1);
  xdo(move_to(k_left + 10, k_top + 10) + "click 1");
  ASSERT_TRUE(eventually([&] { return focus_window() == win; }));
  gather_until(3);
  struct row {
    const char *key;
    int32_t modifiers;
  } rows[] = {{"shift", 1}, {"ctrl", 2}, {"alt", 4}};
  for (const row &r : rows) {
    xdo(std::string("key ") + r.key);
    std::vector<vesk_event> got = gather_until(7);
    std::vector<vesk_event> downs = of_type(got, 6), ups = of_type(got, 7);
    ASSERT_EQ(downs.size(), 1u) << r.key;
    ASSERT_EQ(ups.size(), 1u) << r.key;
    EXPECT_EQ(downs[0].modifiers, r.modifiers) << r.key;
    EXPECT_EQ(ups[0].modifiers, 0) << r.key;
  }
  // Held around a letter: its own events carry it, and the release drops it.
  xdo("keydown shift key a keyup shift");
  std::vector<vesk_event> got = gather_until(7, 2);
  std::vector<vesk_event> downs = of_type(got, 6), ups = of_type(got, 7);
  ASSERT_EQ(downs.size(), 2u);
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(downs[0].modifiers, 1);
  EXPECT_EQ(downs[1].modifiers, 1);
  EXPECT_STREQ(downs[1].key, "A");
  EXPECT_EQ(ups[0].modifiers, 1);
  EXPECT_EQ(ups[1].modifiers, 0);
}

// A container's provider selects input on its window with the connection
// of its raw handle and reads the events itself; two containers each see
// only their own.
TEST_F(X11Input, ContainerProvidersReceiveTheEventsTheySelect) {
  configure(1, 0); // the input thread runs for the GPU surface
  struct container {
    vesk_surface *s;
    vesk_host *h;
    uint32_t win;
    xcb_connection_t *c;
  } boxes[2];
  for (int i = 0; i < 2; i++) {
    container &b = boxes[i];
    b.s = make_surface(&k_container_provider);
    b.h = vesk_host_create(b.s);
    ASSERT_NE(b.h, nullptr);
    vesk_raw_handle raw = {};
    ASSERT_TRUE(vesk_host_get_raw_handle(b.h, &raw));
    b.win = static_cast<uint32_t>(raw.window);
    b.c = static_cast<xcb_connection_t *>(raw.connection);
    ASSERT_NE(b.c, nullptr);
    vesk_surface_config c = placed(350 + 120 * i, 250, 100, 100);
    ASSERT_TRUE(vesk_host_configure(b.h, frame, nullptr, 640, 480, &c));
    uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_generic_error_t *e = xcb_request_check(
        b.c, xcb_change_window_attributes_checked(b.c, b.win, XCB_CW_EVENT_MASK, &mask));
    EXPECT_EQ(e, nullptr);
    std::free(e);
  }
  EXPECT_NE(boxes[0].c, boxes[1].c);
  EXPECT_NE(boxes[0].c, vesk_x11_connection());
  for (int i = 0; i < 2; i++) {
    geometry g = origin_of(boxes[i].win);
    xdo(move_to(g.x + 20, g.y + 30) + "click 1");
  }
  for (int i = 0; i < 2; i++) {
    std::vector<uint32_t> pressed;
    eventually([&] {
      while (xcb_generic_event_t *ev = xcb_poll_for_event(boxes[i].c)) {
        if ((ev->response_type & 0x7f) == XCB_BUTTON_PRESS)
          pressed.push_back(reinterpret_cast<xcb_button_press_event_t *>(ev)->event);
        std::free(ev);
      }
      return !pressed.empty();
    });
    EXPECT_EQ(pressed, std::vector<uint32_t>{boxes[i].win}) << i;
  }
  for (container &b : boxes) {
    vesk_host_destroy(b.h);
    vesk_surface_release(b.s);
  }
}

TEST_F(X11Input, ContainerHandsTheFocusBackWhenHiddenOrDestroyed) {
  for (bool destroy : {false, true}) {
    vesk_surface *cs = make_surface(&k_container_provider);
    vesk_host *ch = vesk_host_create(cs);
    ASSERT_NE(ch, nullptr);
    vesk_raw_handle raw = {};
    ASSERT_TRUE(vesk_host_get_raw_handle(ch, &raw));
    uint32_t cwin = static_cast<uint32_t>(raw.window);
    vesk_surface_config c = placed(10, 10, 100, 100);
    ASSERT_TRUE(vesk_host_configure(ch, frame, nullptr, 640, 480, &c));
    // A container takes pointer input from its region whatever the flag.
    EXPECT_GT(input_rects(cwin), 0);
    // The provider's own window inside the surface takes the focus, with
    // no revert rule that would hand it to the frame.
    uint32_t inner = xcb_generate_id(xd().c);
    xcb_create_window(xd().c, XCB_COPY_FROM_PARENT, inner, cwin, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(xd().c, inner);
    xcb_set_input_focus(xd().c, XCB_INPUT_FOCUS_NONE, inner, XCB_CURRENT_TIME);
    x_sync();
    ASSERT_EQ(focus_window(), inner);
    if (destroy) {
      vesk_host_destroy(ch);
    } else {
      c.visible = 0;
      ASSERT_TRUE(vesk_host_configure(ch, frame, nullptr, 640, 480, &c));
    }
    EXPECT_EQ(focus_window(), frame) << destroy;
    if (!destroy)
      vesk_host_destroy(ch);
    vesk_surface_release(cs);
  }
}

// The cursor image under the pointer, as XFIXES shows it.
std::vector<uint32_t> cursor_image() {
  std::vector<uint32_t> out;
  xcb_xfixes_get_cursor_image_reply_t *r = xcb_xfixes_get_cursor_image_reply(
      xd().c, xcb_xfixes_get_cursor_image(xd().c), nullptr);
  if (r != nullptr) {
    const uint32_t *p = xcb_xfixes_get_cursor_image_cursor_image(r);
    out.assign({r->width, r->height, r->xhot, r->yhot});
    out.insert(out.end(), p, p + xcb_xfixes_get_cursor_image_cursor_image_length(r));
  }
  std::free(r);
  return out;
}

// What the window shows with a cursor-font glyph of the test's own.
std::vector<uint32_t> glyph_image(uint32_t window, uint16_t glyph) {
  xcb_connection_t *c = xd().c;
  uint32_t font = xcb_generate_id(c), cursor = xcb_generate_id(c);
  xcb_open_font(c, font, 6, "cursor");
  xcb_create_glyph_cursor(c, cursor, font, font, glyph, glyph + 1, 0, 0, 0, 0xffff, 0xffff,
                          0xffff);
  xcb_change_window_attributes(c, window, XCB_CW_CURSOR, &cursor);
  xcb_free_cursor(c, cursor);
  xcb_close_font(c, font);
  x_sync();
  return cursor_image();
}

TEST_F(X11Input, CursorCodesShowTheirShapesAndARepeatChangesNothing) {
  configure(1, 0);
  xdo(move_to(k_left + 20, k_top + 20));
  ASSERT_TRUE(eventually([&] { return !of_type(pop_all(s), 1).empty(); }));
  const uint16_t glyphs[] = {68, 60, 152, 108, 116, 52}; // codes 0-5
  const uint16_t k_pirate = 88;                          // no code's shape
  std::vector<std::vector<uint32_t>> want;
  for (uint16_t g : glyphs)
    want.push_back(glyph_image(win, g));
  std::vector<uint32_t> pirate = glyph_image(win, k_pirate);
  ASSERT_FALSE(pirate.empty()) << "XFIXES gives no cursor image";
  for (size_t i = 0; i < want.size(); i++)
    for (size_t j = i + 1; j < want.size(); j++)
      ASSERT_NE(want[i], want[j]) << i << " " << j;

  struct row {
    int32_t code;
    size_t shape;
  } rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {0, 0}, {9, 0}, {-1, 0}, {2, 2}};
  for (const row &r : rows) {
    vesk_host_set_cursor(host, r.code);
    EXPECT_TRUE(eventually([&] { return cursor_image() == want[r.shape]; })) << r.code;
  }
  // The same code again sends nothing: the test's own cursor stays.
  ASSERT_EQ(glyph_image(win, k_pirate), pirate);
  vesk_host_set_cursor(host, 2);
  module_sync();
  EXPECT_EQ(cursor_image(), pirate);
  vesk_host_set_cursor(host, 3);
  EXPECT_TRUE(eventually([&] { return cursor_image() == want[3]; }));
}

// The newest slot of the ring, read without popping.
int32_t newest_type(vesk_surface *surface) {
  std::lock_guard<std::mutex> hold(surface->lock);
  if (surface->event_head == surface->event_tail)
    return -1;
  int32_t last = (surface->event_tail + VESK_EVENT_RING - 1) % VESK_EVENT_RING;
  return surface->events[last].event.type;
}

TEST_F(X11Input, ManyEventsWithoutPollingKeepTheNewest255) {
  configure(1, 0);
  // 300 moves to distinct places, then a click: 302 events.
  std::string moves;
  for (int i = 0; i < 300; i++)
    moves += move_to(k_left + i % k_width, k_top + 10 + 10 * (i / k_width));
  xdo(moves + "click 1");
  ASSERT_TRUE(eventually([&] { return newest_type(s) == 3; }));
  std::vector<vesk_event> got = pop_all(s);
  ASSERT_EQ(got.size(), 255u);
  // 47 dropped: the oldest kept is move 47.
  EXPECT_EQ(got[0].type, 1);
  EXPECT_DOUBLE_EQ(got[0].x, 47);
  EXPECT_DOUBLE_EQ(got[0].y, 10);
  EXPECT_EQ(got[252].type, 1);
  EXPECT_DOUBLE_EQ(got[252].x, 299 % k_width);
  EXPECT_DOUBLE_EQ(got[252].y, 20);
  EXPECT_EQ(got[253].type, 2);
  EXPECT_EQ(got[254].type, 3);
}

// Threads named as the input thread names itself.
int input_threads() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr)
    return -1;
  while (dirent *e = readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "vesk-input")
      n++;
  }
  closedir(d);
  return n;
}

// Registered before any surface exists, so it runs after the module's
// exit handler.
void report_input_thread() {
  std::fprintf(stderr, input_threads() == 0 ? "input thread gone\n" : "input thread alive\n");
}

TEST(X11InputExit, ExitStopsTheInputThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(report_input_thread);
        uint32_t frame = make_frame();
        vesk_surface *s = make_surface(&k_gpu_provider);
        vesk_host *host = vesk_host_create(s);
        if (host == nullptr)
          std::_Exit(3);
        vesk_surface_config c = placed(0, 0, 64, 64);
        c.input_enabled = 1;
        vesk_host_configure(host, frame, nullptr, 640, 480, &c);
        if (input_threads() != 1)
          std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "input thread gone");
}

} // namespace
