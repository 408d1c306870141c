// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 host's window-system side: its own xcb connection (never
// Emacs's, whose Xlib error handler would longjmp from any thread), the
// frame-window search, surface windows, their placement and shape,
// cursors, event selection and keyboard focus.  Every request that can
// fail is checked or has its error discarded, so no error lands in a
// connection's event queue.  The module selects no events on its own
// connection: the events there are those of GPU-mode providers that use
// the connection of their raw handle.

#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/vesk_failure.h"
#include "host/vesk_host_x11.h"

namespace {

// WM_CLASS of surface windows: instance and class, each NUL-terminated.
const char k_wm_class[] = "vesk\0VeskNativeSurface";
const char k_surface_class[] = "VeskNativeSurface";
// ICCCM IconicState in WM_STATE.
constexpr uint32_t k_iconic_state = 3;
// The search looks this deep into other clients' windows (window-manager
// frames and their decorations) for this process's top-level windows, and
// this deep below them.
constexpr int32_t k_foreign_depth = 4;
constexpr int32_t k_own_depth = 32;
// Longest title compared, and the resource string read for Xft.dpi, in
// 32-bit units.
constexpr uint32_t k_title_words = 128;
constexpr uint32_t k_resource_words = 16384;
// A big-request ShapeRectangles header, in bytes.
constexpr uint64_t k_shape_header_bytes = 20;
// How far up from the focus window the focus test looks for a surface.
constexpr int32_t k_focus_depth = 64;

// X cursor-font glyphs for the cursor codes, in code order.
constexpr uint16_t k_cursor_glyphs[] = {
    68,  // left_ptr
    60,  // hand2
    152, // xterm
    108, // sb_h_double_arrow
    116, // sb_v_double_arrow
    52,  // fleur
};
constexpr int32_t k_cursor_count = sizeof(k_cursor_glyphs) / sizeof(k_cursor_glyphs[0]);

struct x11_globals {
  xcb_connection_t *conn;
  uint32_t root;
  // Surface windows use the screen's default visual rather than their
  // parent's: GTK picks a visual of its own for Emacs's windows, and EGL
  // has window configs for the default one (measured: Emacs 28 on Xvfb
  // draws with visual 0x3b7, which no EGL config names; the default is
  // 0x21).
  uint8_t depth;
  uint32_t visual;
  uint32_t colormap;
  bool shape;
  xcb_atom_t net_wm_pid, net_wm_name, utf8_string, wm_state;
  uint32_t cursors[k_cursor_count];
};

x11_globals g_x;
std::once_flag g_x_once;
std::once_flag g_cursor_once;

xcb_atom_t intern_reply(xcb_connection_t *c, xcb_intern_atom_cookie_t ck) noexcept {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, ck, nullptr);
  xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

xcb_intern_atom_cookie_t intern(xcb_connection_t *c, const char *name) noexcept {
  return xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
}

xcb_connection_t *connect(int *screen) noexcept {
  xcb_connection_t *c = xcb_connect(nullptr, screen);
  if (c != nullptr && xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    c = nullptr;
  }
  return c;
}

// The connection lives as long as the process: render threads of other
// surfaces and the exit handler may still ask for it.
void connect_once() noexcept {
  int screen = 0;
  xcb_connection_t *c = connect(&screen);
  if (c == nullptr)
    return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem > 0; i++)
    xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    return;
  }
  g_x.root = it.data->root;
  g_x.depth = it.data->root_depth;
  g_x.visual = it.data->root_visual;
  g_x.colormap = it.data->default_colormap;
  xcb_intern_atom_cookie_t pid = intern(c, "_NET_WM_PID");
  xcb_intern_atom_cookie_t name = intern(c, "_NET_WM_NAME");
  xcb_intern_atom_cookie_t utf8 = intern(c, "UTF8_STRING");
  xcb_intern_atom_cookie_t state = intern(c, "WM_STATE");
  g_x.net_wm_pid = intern_reply(c, pid);
  g_x.net_wm_name = intern_reply(c, name);
  g_x.utf8_string = intern_reply(c, utf8);
  g_x.wm_state = intern_reply(c, state);
  const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_shape_id);
  g_x.shape = ext != nullptr && ext->present;
  g_x.conn = c;
}

// Consume a checked request: true when X accepted it.
bool accepted(xcb_connection_t *c, xcb_void_cookie_t ck) noexcept {
  xcb_generic_error_t *e = xcb_request_check(c, ck);
  std::free(e);
  return e == nullptr;
}

// As accepted, recording X's error code when the request was refused: for
// the requests a new window cannot do without.
bool made(xcb_connection_t *c, xcb_void_cookie_t ck, const char *request) noexcept {
  xcb_generic_error_t *e = xcb_request_check(c, ck);
  if (e != nullptr)
    vesk_failure_note("X refused %s for a surface window (X error %u)", request,
                      static_cast<unsigned>(e->error_code));
  std::free(e);
  return e == nullptr;
}

// Fire and forget, without letting an error reach the event queue.
void discard(xcb_connection_t *c, xcb_void_cookie_t ck) noexcept {
  xcb_discard_reply(c, ck.sequence);
}

// The property's bytes, or null when absent, of another format, or cut.
const uint8_t *prop_bytes(const xcb_get_property_reply_t *r, uint8_t format,
                          uint32_t *length) noexcept {
  if (r == nullptr || r->format != format || r->bytes_after != 0 ||
      r->type == XCB_ATOM_NONE)
    return nullptr;
  *length = static_cast<uint32_t>(xcb_get_property_value_length(r));
  return static_cast<const uint8_t *>(xcb_get_property_value(r));
}

bool prop_card32(const xcb_get_property_reply_t *r, uint32_t *value) noexcept {
  uint32_t length = 0;
  const uint8_t *p = prop_bytes(r, 32, &length);
  if (p == nullptr || length < 4)
    return false;
  std::memcpy(value, p, 4);
  return true;
}

// WM_CLASS holds instance and class, each NUL-terminated; the class is
// what marks a surface window.
bool is_surface_class(const xcb_get_property_reply_t *r) noexcept {
  uint32_t length = 0;
  const uint8_t *p = prop_bytes(r, 8, &length);
  if (p == nullptr)
    return false;
  const uint8_t *end = p + length;
  const uint8_t *cls = static_cast<const uint8_t *>(std::memchr(p, 0, length));
  if (cls == nullptr)
    return false;
  cls++;
  size_t n = static_cast<size_t>(end - cls);
  const size_t want = sizeof(k_surface_class); // with its NUL
  return (n == want || n == want - 1) &&
         std::memcmp(cls, k_surface_class, want - 1) == 0;
}

bool title_equals(const xcb_get_property_reply_t *r, const char *title,
                  size_t title_len) noexcept {
  uint32_t length = 0;
  const uint8_t *p = prop_bytes(r, 8, &length);
  return p != nullptr && length == title_len &&
         std::memcmp(p, title, title_len) == 0;
}

struct walk {
  xcb_connection_t *c;
  uint32_t pid;
  const char *title; // null: no title wanted
  size_t title_len;
  vesk_host_search search;
};

// One window's answers, asked for together with its siblings' so that a
// whole level of the tree costs one round trip.
struct probe {
  xcb_get_window_attributes_cookie_t attr;
  xcb_get_geometry_cookie_t geom;
  xcb_get_property_cookie_t pid, cls, state, net_name, name;
  xcb_query_tree_cookie_t tree;
};

struct answers {
  xcb_get_window_attributes_reply_t *attr;
  xcb_get_geometry_reply_t *geom;
  xcb_get_property_reply_t *pid, *cls, *state, *net_name, *name;
  xcb_query_tree_reply_t *tree;
};

void ask(walk *w, uint32_t win, probe *p) noexcept {
  xcb_connection_t *c = w->c;
  p->attr = xcb_get_window_attributes(c, win);
  p->geom = xcb_get_geometry(c, win);
  p->pid = xcb_get_property(c, 0, win, g_x.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
  p->cls = xcb_get_property(c, 0, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 16);
  p->state = xcb_get_property(c, 0, win, g_x.wm_state, g_x.wm_state, 0, 2);
  if (w->title != nullptr) {
    p->net_name = xcb_get_property(c, 0, win, g_x.net_wm_name, g_x.utf8_string,
                                   0, k_title_words);
    p->name = xcb_get_property(c, 0, win, XCB_ATOM_WM_NAME,
                               XCB_GET_PROPERTY_TYPE_ANY, 0, k_title_words);
  }
  p->tree = xcb_query_tree(c, win);
}

void collect(walk *w, const probe *p, answers *a) noexcept {
  xcb_connection_t *c = w->c;
  a->attr = xcb_get_window_attributes_reply(c, p->attr, nullptr);
  a->geom = xcb_get_geometry_reply(c, p->geom, nullptr);
  a->pid = xcb_get_property_reply(c, p->pid, nullptr);
  a->cls = xcb_get_property_reply(c, p->cls, nullptr);
  a->state = xcb_get_property_reply(c, p->state, nullptr);
  a->net_name = nullptr;
  a->name = nullptr;
  if (w->title != nullptr) {
    a->net_name = xcb_get_property_reply(c, p->net_name, nullptr);
    a->name = xcb_get_property_reply(c, p->name, nullptr);
  }
  a->tree = xcb_query_tree_reply(c, p->tree, nullptr);
}

void release(answers *a) noexcept {
  std::free(a->attr);
  std::free(a->geom);
  std::free(a->pid);
  std::free(a->cls);
  std::free(a->state);
  std::free(a->net_name);
  std::free(a->name);
  std::free(a->tree);
}

bool title_matches(const walk *w, const answers *a) noexcept {
  if (w->title == nullptr)
    return false;
  uint32_t length = 0;
  if (prop_bytes(a->net_name, 8, &length) != nullptr && length > 0)
    return title_equals(a->net_name, w->title, w->title_len);
  return title_equals(a->name, w->title, w->title_len);
}

void visit_children(walk *w, const xcb_query_tree_reply_t *tree, int32_t depth,
                    bool own_parent) noexcept;

// Decide on one window and go down into it.  Below this process's top
// window (own_parent) a window counts while it and everything up to that
// window are mapped, so only shown windows are gone into; the top one also
// counts when iconified.  Surface windows and whatever they contain are
// never frames.
void visit(walk *w, uint32_t win, const answers *a, int32_t depth,
           bool own_parent) noexcept {
  if (a->attr == nullptr || a->geom == nullptr || is_surface_class(a->cls))
    return;
  uint32_t pid = 0;
  bool own_top = !own_parent && prop_card32(a->pid, &pid) && pid == w->pid;
  bool mapped = a->attr->map_state != XCB_MAP_STATE_UNMAPPED;
  if (!own_parent && !own_top) {
    if (depth < k_foreign_depth)
      visit_children(w, a->tree, depth + 1, false);
    return;
  }
  uint32_t wm_state = 0;
  bool shown = own_top ? mapped || (prop_card32(a->state, &wm_state) &&
                                    wm_state == k_iconic_state)
                       : mapped;
  if (!shown || a->attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
    return;
  vesk_host_search_consider(&w->search, win, a->geom->width, a->geom->height,
                           title_matches(w, a));
  if (depth < k_own_depth)
    visit_children(w, a->tree, depth + 1, true);
}

// Children come from X bottom first; visiting them top first makes the
// window on top win a tie.
void visit_children(walk *w, const xcb_query_tree_reply_t *tree, int32_t depth,
                    bool own_parent) noexcept {
  if (tree == nullptr)
    return;
  int n = xcb_query_tree_children_length(tree);
  const xcb_window_t *kids = xcb_query_tree_children(tree);
  if (n <= 0)
    return;
  auto *probes = static_cast<probe *>(std::malloc(sizeof(probe) * static_cast<size_t>(n)));
  if (probes == nullptr)
    return;
  for (int i = 0; i < n; i++)
    ask(w, kids[n - 1 - i], &probes[i]);
  for (int i = 0; i < n; i++) {
    answers a;
    collect(w, &probes[i], &a);
    visit(w, kids[n - 1 - i], &a, depth, own_parent);
    release(&a);
  }
  std::free(probes);
}

bool window_size(xcb_connection_t *c, uint32_t win, int32_t *width,
                 int32_t *height) noexcept {
  xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
  if (g == nullptr)
    return false;
  *width = g->width;
  *height = g->height;
  std::free(g);
  return true;
}

void make_cursors() noexcept {
  xcb_connection_t *c = g_x.conn;
  uint32_t font = xcb_generate_id(c);
  if (!accepted(c, xcb_open_font_checked(c, font, 6, "cursor")))
    return;
  for (int32_t i = 0; i < k_cursor_count; i++) {
    uint32_t id = xcb_generate_id(c);
    xcb_void_cookie_t ck = xcb_create_glyph_cursor_checked(
        c, id, font, font, k_cursor_glyphs[i], k_cursor_glyphs[i] + 1, 0, 0, 0,
        0xffff, 0xffff, 0xffff);
    g_x.cursors[i] = accepted(c, ck) ? id : 0;
  }
  discard(c, xcb_close_font_checked(c, font));
}

uint32_t cursor_for(int32_t code) noexcept {
  std::call_once(g_cursor_once, make_cursors);
  return g_x.cursors[code >= 0 && code < k_cursor_count ? code : 0];
}

xcb_void_cookie_t stack_at_bottom(xcb_connection_t *c, uint32_t window) noexcept {
  const uint32_t below = XCB_STACK_MODE_BELOW;
  return xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
}

xcb_rectangle_t to_xcb(const vesk_host_rect &r) noexcept {
  return {static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
          static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height)};
}

// The bounding region as X rectangles in a malloc'd `*out`; -1 when memory
// runs out or the request would pass the server's limit, which would close
// the connection.
int32_t bounding_rects(xcb_connection_t *c, const vesk_host_layout *layout,
                       xcb_rectangle_t **out) noexcept {
  *out = nullptr;
  int32_t capacity = vesk_host_region_capacity(layout);
  auto *rects = static_cast<vesk_host_rect *>(
      std::malloc(sizeof(vesk_host_rect) * static_cast<size_t>(capacity)));
  int32_t count = rects != nullptr ? vesk_host_region_rects(layout, rects, capacity) : -1;
  uint64_t limit = uint64_t{xcb_get_maximum_request_length(c)} * 4;
  if (count >= 0 && k_shape_header_bytes + sizeof(xcb_rectangle_t) * static_cast<uint64_t>(count) <= limit)
    *out = static_cast<xcb_rectangle_t *>(
        std::malloc(sizeof(xcb_rectangle_t) * static_cast<size_t>(count > 0 ? count : 1)));
  if (*out == nullptr) {
    std::free(rects);
    return -1;
  }
  for (int32_t i = 0; i < count; i++)
    (*out)[i] = to_xcb(rects[i]);
  std::free(rects);
  return count;
}

} // namespace

xcb_connection_t *vesk_x11_connection() noexcept {
  std::call_once(g_x_once, connect_once);
  if (g_x.conn == nullptr || xcb_connection_has_error(g_x.conn))
    return nullptr;
  return g_x.conn;
}

xcb_connection_t *vesk_x11_connect() noexcept { return connect(nullptr); }

bool vesk_x11_find_frame(uint64_t hint, const char *title,
                         double expected_width, double expected_height,
                         vesk_x11_frame *out) noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  if (c == nullptr)
    return false;
  if (hint != 0 && hint <= UINT32_MAX &&
      window_size(c, static_cast<uint32_t>(hint), &out->width, &out->height)) {
    out->window = static_cast<uint32_t>(hint);
    return true;
  }

  walk w;
  w.c = c;
  w.pid = static_cast<uint32_t>(getpid());
  w.title = title != nullptr && title[0] != '\0' ? title : nullptr;
  w.title_len = w.title != nullptr ? std::strlen(w.title) : 0;
  vesk_host_search_init(&w.search, expected_width, expected_height);
  xcb_query_tree_reply_t *tree =
      xcb_query_tree_reply(c, xcb_query_tree(c, g_x.root), nullptr);
  visit_children(&w, tree, 1, false);
  std::free(tree);
  if (!w.search.found)
    return false;
  out->window = static_cast<uint32_t>(w.search.best);
  return window_size(c, out->window, &out->width, &out->height);
}

double vesk_x11_dpi_scale() noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  if (c == nullptr)
    return 0;
  xcb_get_property_reply_t *r = xcb_get_property_reply(
      c,
      xcb_get_property(c, 0, g_x.root, XCB_ATOM_RESOURCE_MANAGER,
                       XCB_ATOM_STRING, 0, k_resource_words),
      nullptr);
  uint32_t length = 0;
  const uint8_t *p = prop_bytes(r, 8, &length);
  double scale = p != nullptr
                     ? vesk_x11_parse_dpi_scale(reinterpret_cast<const char *>(p), length)
                     : 0;
  std::free(r);
  return scale;
}

uint32_t vesk_x11_create_window(uint32_t frame, bool arrow) noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  if (c == nullptr)
    return 0;
  uint32_t win = xcb_generate_id(c);
  uint32_t cursor = arrow ? cursor_for(VESK_CURSOR_ARROW) : 0;
  // A visual other than the parent's needs a border and a colormap of its
  // own; values go in the order of their mask bits.
  const uint32_t values[] = {0, g_x.colormap, cursor};
  uint32_t mask = XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP | (cursor != 0 ? XCB_CW_CURSOR : 0);
  xcb_void_cookie_t created = xcb_create_window_checked(
      c, g_x.depth, win, frame, 0, 0, 2, 2, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
      g_x.visual, mask, values);
  if (!made(c, created, "CreateWindow"))
    return 0;
  xcb_void_cookie_t named = xcb_change_property_checked(
      c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
      sizeof(k_wm_class), k_wm_class);
  // Scroll bars and child frames are siblings made later; staying at the
  // bottom keeps them above the surface.
  xcb_void_cookie_t stacked = stack_at_bottom(c, win);
  bool was_named = made(c, named, "ChangeProperty(WM_CLASS)");
  bool ok = made(c, stacked, "ConfigureWindow(stack)") && was_named;
  if (ok && g_x.shape)
    ok = made(c, xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                              XCB_CLIP_ORDERING_UNSORTED, win, 0, 0, 0,
                                              nullptr),
              "ShapeRectangles(input)");
  if (!ok) {
    vesk_x11_destroy_window(win);
    return 0;
  }
  return win;
}

// Waits for the server, so the window is gone for every client when this
// returns.
void vesk_x11_destroy_window(uint32_t window) noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  if (c != nullptr && window != 0)
    accepted(c, xcb_destroy_window_checked(c, window));
}

bool vesk_x11_window_alive(uint32_t window) noexcept {
  int32_t w, h;
  xcb_connection_t *c = vesk_x11_connection();
  return c != nullptr && window_size(c, window, &w, &h);
}

bool vesk_x11_unmap(uint32_t window) noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  return c != nullptr && accepted(c, xcb_unmap_window_checked(c, window));
}

bool vesk_x11_reparent(uint32_t window, uint32_t frame) noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  if (c == nullptr)
    return false;
  xcb_void_cookie_t moved = xcb_reparent_window_checked(c, window, frame, 0, 0);
  xcb_void_cookie_t stacked = stack_at_bottom(c, window);
  bool was_moved = accepted(c, moved);
  return accepted(c, stacked) && was_moved;
}

bool vesk_x11_place(uint32_t window, const vesk_host_layout *layout, bool input,
                    bool *dead) noexcept {
  *dead = false;
  xcb_connection_t *c = vesk_x11_connection();
  if (c == nullptr)
    return false;
  const vesk_host_rect &r = layout->window;
  const uint32_t geometry[] = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                               static_cast<uint32_t>(r.width),
                               static_cast<uint32_t>(r.height)};
  xcb_void_cookie_t cookies[4];
  int n = 0;
  cookies[n++] = xcb_configure_window_checked(
      c, window,
      XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
          XCB_CONFIG_WINDOW_HEIGHT,
      geometry);

  if (g_x.shape) {
    xcb_rectangle_t span_only = to_xcb(layout->span);
    xcb_rectangle_t *rects = nullptr;
    int32_t count = bounding_rects(c, layout, &rects);
    const xcb_rectangle_t *shape = rects;
    if (count < 0) {
      shape = &span_only;
      count = 1;
    }
    cookies[n++] = xcb_shape_rectangles_checked(
        c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
        window, 0, 0, static_cast<uint32_t>(count), shape);
    std::free(rects);
    cookies[n++] =
        input ? xcb_shape_combine_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                          XCB_SHAPE_SK_BOUNDING, window, 0, 0, window)
              : xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                             XCB_CLIP_ORDERING_UNSORTED, window,
                                             0, 0, 0, nullptr);
  }
  cookies[n++] = xcb_map_window_checked(c, window);

  bool ok = true;
  for (int i = 0; i < n; i++)
    ok = accepted(c, cookies[i]) && ok;
  if (!ok)
    *dead = !vesk_x11_window_alive(window);
  return ok;
}

void vesk_x11_set_window_cursor(uint32_t window, int32_t code) noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  if (c == nullptr)
    return;
  uint32_t cursor = cursor_for(code);
  if (cursor == 0)
    return;
  discard(c, xcb_change_window_attributes_checked(c, window, XCB_CW_CURSOR, &cursor));
  xcb_flush(c);
}

void vesk_x11_select_events(xcb_connection_t *c, uint32_t window, uint32_t mask) noexcept {
  if (c == nullptr)
    return;
  accepted(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask));
}

void vesk_x11_grab_buttons(xcb_connection_t *c, uint32_t window, uint16_t pointer_mask,
                           bool on) noexcept {
  if (c == nullptr)
    return;
  xcb_void_cookie_t ck =
      on ? xcb_grab_button_checked(c, 1, window, pointer_mask, XCB_GRAB_MODE_SYNC,
                                   XCB_GRAB_MODE_SYNC, XCB_NONE, XCB_NONE,
                                   XCB_BUTTON_INDEX_ANY, XCB_MOD_MASK_ANY)
         : xcb_ungrab_button_checked(c, XCB_BUTTON_INDEX_ANY, window, XCB_MOD_MASK_ANY);
  accepted(c, ck);
}

// Reverting to the parent means a surface that is hidden or destroyed
// while it holds the focus hands it to the frame window on its own.
void vesk_x11_focus(xcb_connection_t *c, uint32_t window, uint32_t time) noexcept {
  if (c == nullptr)
    return;
  discard(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window,
                                         time != 0 ? time : XCB_CURRENT_TIME));
  xcb_flush(c);
}

bool vesk_x11_holds_focus(uint32_t window) noexcept {
  xcb_connection_t *c = vesk_x11_connection();
  if (c == nullptr || window == 0)
    return false;
  xcb_get_input_focus_reply_t *f =
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  uint32_t w = f != nullptr ? f->focus : 0;
  std::free(f);
  for (int32_t depth = 0; depth < k_focus_depth; depth++) {
    if (w == window)
      return true;
    if (w == XCB_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == g_x.root)
      return false;
    xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    w = t != nullptr ? t->parent : 0;
    std::free(t);
  }
  return false;
}
