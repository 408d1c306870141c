// SPDX-License-Identifier: GPL-3.0-or-later
// The host tests' own X connection and the windows they stand in for
// Emacs's frames, and a visible configuration at a rectangle.  Header-only:
// each test file is its own translation unit.
#pragma once

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "module/vesk_surface.h"

namespace {

struct test_display {
  xcb_connection_t *c;
  uint32_t root;
  xcb_atom_t net_wm_pid, wm_state;
};

inline xcb_atom_t atom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

inline test_display &xd() {
  static test_display d = [] {
    test_display t = {};
    t.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(t.c) == 0) {
      t.root = xcb_setup_roots_iterator(xcb_get_setup(t.c)).data->root;
      t.net_wm_pid = atom(t.c, "_NET_WM_PID");
      t.wm_state = atom(t.c, "WM_STATE");
      // Cursor images are read through XFIXES, which must be asked for once.
      std::free(xcb_xfixes_query_version_reply(t.c, xcb_xfixes_query_version(t.c, 4, 0),
                                               nullptr));
    }
    return t;
  }();
  return d;
}

inline void x_sync() {
  std::free(xcb_get_input_focus_reply(xd().c, xcb_get_input_focus(xd().c), nullptr));
}

struct frame_options {
  uint16_t width = 640, height = 480;
  bool mapped = true;
  bool iconic = false;
  const char *title = nullptr;
  uint32_t pid = static_cast<uint32_t>(getpid());
  bool surface_class = false;
};

const char k_surface_wm_class[] = "vesk\0VeskNativeSurface";

// A top-level window as a window manager would see Emacs's.
inline uint32_t make_frame(const frame_options &o = {}) {
  xcb_connection_t *c = xd().c;
  uint32_t win = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, xd().root, 0, 0, o.width, o.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, xd().net_wm_pid, XCB_ATOM_CARDINAL, 32,
                      1, &o.pid);
  if (o.title != nullptr)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(o.title)), o.title);
  if (o.surface_class)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(k_surface_wm_class), k_surface_wm_class);
  if (o.iconic) {
    const uint32_t state[2] = {3, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, xd().wm_state, xd().wm_state, 32, 2,
                        state);
  }
  if (o.mapped)
    xcb_map_window(c, win);
  x_sync();
  return win;
}

// How long a test waits for something that must happen: far past any
// loaded or sanitized machine's delay, so only a fault ever reaches it.
constexpr int k_patience_ms = 120000;

// Whether `done` comes true within the time; X and the render threads
// finish on their own time.
inline bool eventually(const std::function<bool()> &done, int timeout_ms = k_patience_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A request to the render thread answered: the host's own wait may end
// first on a slow machine, and a request withdrawn then never ran, so it
// is asked again.
inline bool answered(const std::function<bool()> &request) { return eventually(request); }

inline vesk_surface_config placed(double x, double y, double w, double h) {
  vesk_surface_config c = {};
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  c.visible = 1;
  c.max_fps = 60;
  return c;
}

} // namespace
