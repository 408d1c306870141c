// SPDX-License-Identifier: GPL-3.0-or-later
// The input thread: one per process, with an xcb connection of its own on
// which every surface window's events are selected.  It pushes pointer and
// key input into the surfaces' rings as event records, gives the keyboard
// focus to and from surfaces with key capture, and asks for a frame when
// part of a surface is uncovered.  It alone reads the connection's events;
// other threads only change selections on it, and wake it afterwards, since
// their round trip may have read events into xcb's queue where poll()
// cannot see them.  It reaches a host only through the registry lookup,
// holding references while it works, and never takes a host's lock but to
// copy.

#include <poll.h>
#include <xcb/xcb.h>
// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/vesk_host_keys.h"
#include "host/vesk_host_x11.h"
#include "module/vesk_events.h"

namespace {

constexpr uint32_t k_pointer_events =
    XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
    XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
constexpr uint32_t k_key_events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
// The modifiers of an X event state that xkb reads (Shift to Mod5), and
// where an XKB-aware client finds the group.
constexpr uint32_t k_core_modifiers = 0xff;
constexpr uint32_t k_group_shift = 13;
constexpr uint32_t k_group_mask = 3;
// Longer than any key's text; what passes the event's field is cut.
constexpr size_t k_text_buffer = 64;
constexpr uint16_t k_keymap_events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
constexpr uint16_t k_map_parts = 0xff;
const char k_thread_name[] = "vesk-input";

// The reader's lock is never held while taking another lock.  `select_lock` is taken alone, by whichever thread
// changes a window's selection, and held across that one request so two
// threads' selections reach X in the order in which their masks were
// computed.
struct input_globals {
  vesk_host_reader reader;
  // Made by the first start, kept for the life of the process: other
  // threads may still be selecting on it while the thread stops.
  xcb_connection_t *conn;
  std::atomic<int32_t> running; // from start until stop

  std::mutex select_lock;

  // Input thread only.
  xkb_context *xkb;
  xkb_keymap *keymap;
  xkb_state *state;
  int32_t keyboard;
  uint8_t xkb_first_event;
  // The X modifier bits each keycode sets while it is down.
  uint8_t key_mods[256];
};

input_globals g_in;

void wake() noexcept { vesk_host_reader_wake(&g_in.reader); }

void drop_keymap() noexcept {
  xkb_state_unref(g_in.state);
  xkb_keymap_unref(g_in.keymap);
  g_in.state = nullptr;
  g_in.keymap = nullptr;
}

// The core keyboard's keymap, fetched again whenever XKB says it changed
// (xdotool, for one, remaps keys to type what the map lacks).  Without it
// keys still make events, with no text and no Escape rule.
void load_keymap(xcb_connection_t *c) noexcept {
  drop_keymap();
  if (g_in.xkb == nullptr)
    return;
  g_in.keymap = xkb_x11_keymap_new_from_device(g_in.xkb, c, g_in.keyboard,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (g_in.keymap != nullptr)
    g_in.state = xkb_state_new(g_in.keymap);
  if (g_in.state == nullptr)
    drop_keymap();
}

// The core modifier map: which keys are Shift, Control, Mod1 and the rest.
void load_modifier_map(xcb_connection_t *c) noexcept {
  std::memset(g_in.key_mods, 0, sizeof g_in.key_mods);
  xcb_get_modifier_mapping_reply_t *r =
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (r == nullptr)
    return;
  const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(r);
  int n = xcb_get_modifier_mapping_keycodes_length(r);
  int per_modifier = r->keycodes_per_modifier;
  for (int i = 0; per_modifier > 0 && i < n; i++)
    g_in.key_mods[codes[i]] |= static_cast<uint8_t>(1u << (i / per_modifier));
  std::free(r);
}

void start_xkb(xcb_connection_t *c) noexcept {
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                   XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                   nullptr, &g_in.xkb_first_event, nullptr))
    return;
  g_in.keyboard = xkb_x11_get_core_keyboard_device_id(c);
  if (g_in.keyboard < 0)
    return;
  g_in.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (g_in.xkb == nullptr)
    return;
  xcb_discard_reply(c, xcb_xkb_select_events_checked(
                           c, static_cast<xcb_xkb_device_spec_t>(g_in.keyboard),
                           k_keymap_events, 0, k_keymap_events, k_map_parts,
                           k_map_parts, nullptr)
                           .sequence);
  load_keymap(c);
}

// Read the key as the event's own modifier state has it, so the text
// needs no tracking of presses the surface never saw.
void key_state(uint32_t state) noexcept {
  xkb_state_update_mask(g_in.state, state & k_core_modifiers, 0, 0, 0, 0,
                        (state >> k_group_shift) & k_group_mask);
}

bool focused_on(uint32_t window) noexcept {
  xcb_get_input_focus_reply_t *f =
      xcb_get_input_focus_reply(g_in.conn, xcb_get_input_focus(g_in.conn), nullptr);
  bool on = f != nullptr && f->focus == window;
  std::free(f);
  return on;
}

// The press froze the keyboard (the button grab): the keys are selected
// and the focus moved, on the same connection, before the keys typed
// meanwhile go on, so none goes past the surface to Emacs.  X ignores a
// focus request older than the last focus change: then the keys are given
// up again.
void take_focus(vesk_x11_host *host, uint32_t window, uint32_t time) noexcept {
  host->has_focus.store(1);
  vesk_x11_input_select(host);
  vesk_x11_focus(g_in.conn, window, time);
  if (!focused_on(window)) {
    host->has_focus.store(0);
    vesk_x11_input_select(host);
  }
}

void pointer(uint32_t window, int32_t kind, uint32_t button, int32_t x, int32_t y,
             uint32_t state, uint32_t time) noexcept {
  vesk_x11_host *host = vesk_x11_host_for_input(window);
  if (host == nullptr)
    return;
  vesk_event e;
  if (host->pointer_input.load() != 0) {
    double scale = vesk_host_requests_scale(&host->requests);
    if (vesk_x11_pointer_event(kind, button, x, y, state, scale, &e)) {
      // The focus first, so the surface owns the keys that follow its
      // pointer-down.
      if (e.type == VESK_EVENT_POINTER_DOWN && host->key_capture.load() != 0)
        take_focus(host, window, time);
      vesk_surface_push_event(host->surface, &e);
    }
  }
  vesk_x11_host_input_done(host);
}

void key(uint32_t window, bool press, uint8_t keycode, uint32_t state,
         uint32_t time) noexcept {
  vesk_x11_host *host = vesk_x11_host_for_input(window);
  if (host == nullptr)
    return;
  if (host->key_capture.load() != 0) {
    vesk_event e = {};
    e.type = press ? VESK_EVENT_KEY_DOWN : VESK_EVENT_KEY_UP;
    e.code = keycode;
    e.modifiers = vesk_x11_key_modifiers(state, g_in.key_mods[keycode], press);
    bool escape = false;
    char name[VESK_KEY_NAME_SIZE] = "";
    if (g_in.state != nullptr) {
      key_state(state);
      char text[k_text_buffer];
      int n = xkb_state_key_get_utf8(g_in.state, keycode, text, sizeof text);
      size_t length = n > 0 ? static_cast<size_t>(n) : 0;
      vesk_x11_key_text(text, length < sizeof text ? length : sizeof text - 1, e.key);
      xkb_keysym_t sym = xkb_state_key_get_one_sym(g_in.state, keycode);
      e.reserved = vesk_xkb_key_name(sym, name);
      escape = sym == XKB_KEY_Escape;
    }
    vesk_surface_push_named(host->surface, &e, name);
    uint32_t frame = host->frame_window.load();
    // The keys are given up before the focus, so those that follow reach
    // Emacs even while the pointer stays over the surface.
    if (press && escape && e.modifiers == 0 && frame != 0) {
      host->has_focus.store(0);
      vesk_x11_input_select(host);
      vesk_x11_focus(g_in.conn, frame, time);
    }
  }
  vesk_x11_host_input_done(host);
}

// Key events are selected only while the surface holds the focus: a
// window that selects them gets the keys whenever the pointer is over it
// and the focus is on an ancestor, the Emacs frame, which would then lose
// them.  Focus moving because the pointer moved (detail Pointer) is no
// focus of the surface's own.
void focus(uint32_t window, bool in, uint8_t detail) noexcept {
  if (detail == XCB_NOTIFY_DETAIL_POINTER)
    return;
  vesk_x11_host *host = vesk_x11_host_for_input(window);
  if (host == nullptr)
    return;
  host->has_focus.store(in ? 1 : 0);
  vesk_x11_input_select(host);
  vesk_x11_host_input_done(host);
}

// A frame for the uncovered surface.  X sends the rectangles of one
// uncovering as a series whose last has count 0; the series, and every
// series that comes before the render thread's next pass, make one frame.
void exposed(uint32_t window) noexcept {
  vesk_x11_host *host = vesk_x11_host_for_input(window);
  if (host == nullptr)
    return;
  host->exposed.store(1);
  vesk_host_request_redraw(host);
  vesk_x11_host_input_done(host);
}

void handle(xcb_connection_t *c, const xcb_generic_event_t *ev) noexcept {
  const uint8_t type = ev->response_type & 0x7f;
  switch (type) {
  case XCB_EXPOSE: {
    auto *x = reinterpret_cast<const xcb_expose_event_t *>(ev);
    if (x->count == 0)
      exposed(x->window);
    return;
  }
  case XCB_MAPPING_NOTIFY:
    load_modifier_map(c);
    return;
  case XCB_ENTER_NOTIFY:
  case XCB_LEAVE_NOTIFY: {
    // A surface window has no children to come from or go into.
    auto *n = reinterpret_cast<const xcb_enter_notify_event_t *>(ev);
    if (n->detail != XCB_NOTIFY_DETAIL_INFERIOR)
      pointer(n->event,
              type == XCB_ENTER_NOTIFY ? VESK_X11_POINTER_ENTER : VESK_X11_POINTER_LEAVE, 0,
              n->event_x, n->event_y, n->state, n->time);
    return;
  }
  case XCB_MOTION_NOTIFY: {
    auto *m = reinterpret_cast<const xcb_motion_notify_event_t *>(ev);
    pointer(m->event, VESK_X11_POINTER_MOTION, 0, m->event_x, m->event_y, m->state,
            m->time);
    return;
  }
  case XCB_BUTTON_PRESS:
  case XCB_BUTTON_RELEASE: {
    auto *b = reinterpret_cast<const xcb_button_press_event_t *>(ev);
    pointer(b->event,
            type == XCB_BUTTON_PRESS ? VESK_X11_POINTER_PRESS : VESK_X11_POINTER_RELEASE,
            b->detail, b->event_x, b->event_y, b->state, b->time);
    // A grabbed press froze the pointer and the keyboard; both go on
    // whatever became of the surface.  The pointer is frozen too, or a
    // release that came before this thread ran would end the grab and let
    // the keys typed meanwhile go to Emacs.  No effect when nothing is
    // frozen.
    if (type == XCB_BUTTON_PRESS) {
      xcb_allow_events(c, XCB_ALLOW_ASYNC_BOTH, b->time);
      xcb_flush(c);
    }
    return;
  }
  case XCB_KEY_PRESS:
  case XCB_KEY_RELEASE: {
    auto *k = reinterpret_cast<const xcb_key_press_event_t *>(ev);
    key(k->event, type == XCB_KEY_PRESS, k->detail, k->state, k->time);
    return;
  }
  case XCB_FOCUS_IN:
  case XCB_FOCUS_OUT: {
    auto *f = reinterpret_cast<const xcb_focus_in_event_t *>(ev);
    focus(f->event, type == XCB_FOCUS_IN, f->detail);
    return;
  }
  default:
    // Only the keymap notifications are selected from XKB; they cover
    // changes of the modifier map too.
    if (g_in.xkb != nullptr && type == g_in.xkb_first_event) {
      load_keymap(c);
      load_modifier_map(c);
    }
    return;
  }
}

void *input_thread(void *) noexcept {
  xcb_connection_t *c = g_in.conn;
  start_xkb(c);
  load_modifier_map(c);
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0},
                   {g_in.reader.wake_read, POLLIN, 0}};
  while (g_in.reader.stop.load() == 0 && xcb_connection_has_error(c) == 0) {
    while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
      handle(c, ev);
      std::free(ev);
    }
    if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) != 0)
      vesk_host_reader_drain(&g_in.reader);
  }
  drop_keymap();
  xkb_context_unref(g_in.xkb);
  g_in.xkb = nullptr;
  vesk_host_reader_ended(&g_in.reader);
  return nullptr;
}

} // namespace

void vesk_x11_input_start() noexcept {
  std::lock_guard<std::mutex> hold(g_in.reader.lock);
  if (g_in.reader.started || g_in.reader.stop.load() != 0)
    return;
  if (g_in.conn == nullptr)
    g_in.conn = vesk_x11_connect();
  if (g_in.conn == nullptr)
    return;
  vesk_host_register_exit_handler();
  if (vesk_host_reader_spawn(&g_in.reader, input_thread, k_thread_name))
    g_in.running.store(1);
}

// A thread that has not ended in time is the X server hanging in a keymap
// fetch.
void vesk_x11_input_stop() noexcept {
  std::unique_lock<std::mutex> hold(g_in.reader.lock);
  g_in.running.store(0);
  vesk_host_reader_stop(&g_in.reader, hold);
}

void vesk_x11_input_select(vesk_x11_host *host) noexcept {
  // Events nobody reads would pile up in xcb's queue for good.
  bool reader = g_in.running.load() != 0;
  bool keys = reader && host->key_capture.load() != 0;
  bool pointer = reader && host->pointer_input.load() != 0;
  uint32_t mask = (reader && host->placed.load() != 0 ? XCB_EVENT_MASK_EXPOSURE : 0) |
                  (pointer ? k_pointer_events : 0) |
                  (keys ? XCB_EVENT_MASK_FOCUS_CHANGE : 0) |
                  (keys && host->has_focus.load() != 0 ? k_key_events : 0);
  // A press that gives the surface the keyboard holds back the keys typed
  // after it until the surface selected them and has the focus.
  bool grab = pointer && keys;
  {
    std::lock_guard<std::mutex> hold(g_in.select_lock);
    // Destroy forgot the window already; a focus event may still arrive.
    if ((mask == host->selected_mask && grab == host->grabbed) ||
        host->destroyed.load() != 0)
      return;
    if (grab != host->grabbed)
      vesk_x11_grab_buttons(g_in.conn, host->window, k_pointer_events, grab);
    host->grabbed = grab;
    host->selected_mask = mask;
    vesk_x11_select_events(g_in.conn, host->window, mask);
  }
  wake();
}

void vesk_x11_input_forget(vesk_x11_host *host) noexcept {
  std::lock_guard<std::mutex> hold(g_in.select_lock);
  host->selected_mask = 0;
  host->grabbed = false;
}
