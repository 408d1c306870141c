// SPDX-License-Identifier: GPL-3.0-or-later
// Input for the input benchmark: reads lines from standard input and fakes
// pointer motion through XTEST at once, so that the time from a Lisp
// request to the event reaching Lisp holds no process start-up.
//   "X Y"       move the pointer to screen pixel X, Y
//   "burst N X Y" N motions alternating between X, Y and X+1, Y

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstring>

namespace {

void move(xcb_connection_t *c, xcb_window_t root, int x, int y) {
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
}

} // namespace

int main() {
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c))
    return 1;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  char line[128];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    int n = 0, x = 0, y = 0;
    if (std::sscanf(line, "burst %d %d %d", &n, &x, &y) == 3) {
      for (int i = 0; i < n; i++)
        move(c, root, x + (i & 1), y);
    } else if (std::sscanf(line, "%d %d", &x, &y) == 2) {
      move(c, root, x, y);
    }
    xcb_flush(c);
  }
  xcb_disconnect(c);
  return 0;
}
