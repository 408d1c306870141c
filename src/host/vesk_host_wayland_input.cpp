// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland input thread: one per process, the only reader of the
// module's event queue.  It takes the seat's pointer events on the
// module's surfaces (GDK ignores surfaces it does not know), pushes them
// into the surfaces' rings as event records in frame pixels with the
// modifiers held on the seat's keyboard (the compositor tells every
// keyboard of the client while Emacs has focus), and sets the pointer's
// image from the cursor theme while it is over a surface.  It
// reads with the prepare/read/cancel protocol, so GDK's reads of the same
// connection go on, and never dispatches GDK's queue.  It reaches a host
// only through the registry lookup, holding references while it works.

#include <dlfcn.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/vesk_host_wayland.h"
#include "module/vesk_events.h"

namespace {

const char k_thread_name[] = "vesk-wl-input";
constexpr int k_cursor_size = 24;
// Cursor themes are loaded at the surface's buffer scale up to this one.
constexpr int32_t k_cursor_scales = 4;

// Theme names of the cursor codes, in code order: the X cursor-font name
// and the CSS one, whichever the theme has.
const char *const k_cursor_names[][2] = {
    {"left_ptr", "default"},           {"hand2", "pointer"},
    {"xterm", "text"},                 {"sb_h_double_arrow", "ew-resize"},
    {"sb_v_double_arrow", "ns-resize"}, {"fleur", "move"},
};
constexpr int32_t k_cursor_count = sizeof k_cursor_names / sizeof k_cursor_names[0];

// libwayland-cursor, GTK's dependency, opened when first needed.
struct cursor_syms {
  wl_cursor_theme *(*load)(const char *name, int size, wl_shm *shm);
  wl_cursor *(*get)(wl_cursor_theme *theme, const char *name);
  wl_buffer *(*buffer)(wl_cursor_image *image);
};

struct input_globals {
  vesk_host_reader reader;
  std::atomic<int32_t> cursor_changed;

  // Input thread only: the surface the pointer is over, where, and the
  // serial of its entry; the cursor theme at each scale, loaded when
  // first needed, and the surface showing it.
  wl_surface *over;
  double x, y;
  uint32_t serial;
  wl_pointer *listened;
  // The keyboard's modifier masks while Emacs has focus, read through
  // the indices of its last keymap.
  wl_keyboard *keyboard_listened;
  uint32_t depressed, latched, locked;
  vesk_wl_mod_indices mods;
  xkb_context *xkb;
  bool cursor_tried;
  int cursor_pixels;
  cursor_syms cursor;
  wl_cursor_theme *themes[k_cursor_scales];
  wl_surface *cursor_surface;
};

input_globals g_in;

void push(int32_t kind, uint32_t code, double value) noexcept {
  vesk_wl_host *host = vesk_wl_host_for_input(g_in.over);
  if (host == nullptr)
    return;
  if (host->pointer_input.load() != 0) {
    vesk_wl_view view;
    {
      std::lock_guard<std::mutex> hold(host->lock);
      view = host->view;
    }
    vesk_event e;
    double scale = vesk_host_requests_scale(&host->requests);
    if (vesk_wl_pointer_event(kind, code, value, g_in.x, g_in.y, &view, scale, &e)) {
      e.modifiers = vesk_wl_modifiers(g_in.depressed, g_in.latched, g_in.locked, &g_in.mods);
      vesk_surface_push_event(host->surface, &e);
    }
  }
  vesk_wl_host_input_done(host);
}

bool cursors_ready() noexcept {
  if (!g_in.cursor_tried) {
    g_in.cursor_tried = true;
    void *lib = dlopen("libwayland-cursor.so.0", RTLD_NOW | RTLD_LOCAL);
    bool ok = lib != nullptr && vesk_wl_shm() != nullptr &&
              vesk_wl_symbol(lib, &g_in.cursor.load, "wl_cursor_theme_load") &&
              vesk_wl_symbol(lib, &g_in.cursor.get, "wl_cursor_theme_get_cursor") &&
              vesk_wl_symbol(lib, &g_in.cursor.buffer, "wl_cursor_image_get_buffer");
    const char *size = std::getenv("XCURSOR_SIZE");
    int pixels = size != nullptr ? std::atoi(size) : 0;
    g_in.cursor_pixels = pixels > 0 ? pixels : k_cursor_size;
    if (ok)
      g_in.cursor_surface = vesk_wl_new_surface();
  }
  return g_in.cursor_surface != nullptr;
}

// XCURSOR_THEME and XCURSOR_SIZE as GTK reads them, at `scale` times the
// size; without a theme no image is set and the compositor's stays.
wl_cursor_theme *theme_at(int32_t scale) noexcept {
  wl_cursor_theme *&theme = g_in.themes[scale - 1];
  if (theme == nullptr)
    theme = g_in.cursor.load(std::getenv("XCURSOR_THEME"), g_in.cursor_pixels * scale,
                             vesk_wl_shm());
  return theme;
}

// The image of cursor code `code` at `scale`; null when the theme has
// none.  A buffer of a scaled surface must be a whole number of its units.
wl_cursor_image *cursor_image(int32_t code, int32_t scale) noexcept {
  wl_cursor_theme *theme = theme_at(scale);
  if (theme == nullptr)
    return nullptr;
  const char *const *names = k_cursor_names[code >= 0 && code < k_cursor_count ? code : 0];
  wl_cursor *cursor = g_in.cursor.get(theme, names[0]);
  if (cursor == nullptr)
    cursor = g_in.cursor.get(theme, names[1]);
  if (cursor == nullptr || cursor->image_count == 0)
    return nullptr;
  wl_cursor_image *image = cursor->images[0];
  bool whole = image->width % uint32_t(scale) == 0 && image->height % uint32_t(scale) == 0;
  return whole ? image : nullptr;
}

// At the scale of the host's buffer, so that the cursor is as sharp as
// the surface; at scale 1 when the theme has no whole image there.
void show_cursor(vesk_wl_host *host) noexcept {
  wl_pointer *pointer = vesk_wl_pointer();
  if (pointer == nullptr || !cursors_ready())
    return;
  int32_t scale;
  {
    std::lock_guard<std::mutex> hold(host->lock);
    scale = host->view.buffer_scale;
  }
  scale = scale < 1 ? 1 : scale > k_cursor_scales ? k_cursor_scales : scale;
  const int32_t code = host->cursor.load();
  wl_cursor_image *image = cursor_image(code, scale);
  if (image == nullptr && scale > 1) {
    scale = 1;
    image = cursor_image(code, scale);
  }
  wl_buffer *buffer = image != nullptr ? g_in.cursor.buffer(image) : nullptr;
  if (buffer == nullptr)
    return;
  wl_surface_set_buffer_scale(g_in.cursor_surface, scale);
  wl_surface_attach(g_in.cursor_surface, buffer, 0, 0);
  wl_surface_damage(g_in.cursor_surface, 0, 0, int32_t(image->width), int32_t(image->height));
  wl_surface_commit(g_in.cursor_surface);
  wl_pointer_set_cursor(pointer, g_in.serial, g_in.cursor_surface,
                        int32_t(image->hotspot_x) / scale, int32_t(image->hotspot_y) / scale);
}

// The pointer's image of the surface it is over, when it is a surface's.
void show_cursor_over() noexcept {
  vesk_wl_host *host = vesk_wl_host_for_input(g_in.over);
  if (host == nullptr)
    return;
  show_cursor(host);
  vesk_wl_host_input_done(host);
}

void enter(void *, wl_pointer *, uint32_t serial, wl_surface *surface, wl_fixed_t x,
           wl_fixed_t y) noexcept {
  g_in.over = surface;
  g_in.serial = serial;
  g_in.x = wl_fixed_to_double(x);
  g_in.y = wl_fixed_to_double(y);
  show_cursor_over();
  push(VESK_WL_POINTER_ENTER, 0, 0);
  push(VESK_WL_POINTER_MOTION, 0, 0);
}

// At the last place the pointer had over the surface.
void leave(void *, wl_pointer *, uint32_t, wl_surface *) noexcept {
  push(VESK_WL_POINTER_LEAVE, 0, 0);
  g_in.over = nullptr;
}

void motion(void *, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y) noexcept {
  g_in.x = wl_fixed_to_double(x);
  g_in.y = wl_fixed_to_double(y);
  push(VESK_WL_POINTER_MOTION, 0, 0);
}

void button(void *, wl_pointer *, uint32_t, uint32_t, uint32_t code, uint32_t state) noexcept {
  push(state == WL_POINTER_BUTTON_STATE_PRESSED ? VESK_WL_POINTER_PRESS
                                                : VESK_WL_POINTER_RELEASE,
       code, 0);
}

void axis(void *, wl_pointer *, uint32_t, uint32_t which, wl_fixed_t value) noexcept {
  push(VESK_WL_POINTER_AXIS, which, wl_fixed_to_double(value));
}

// The seat is bound at version 1: these are all its pointer events.
const wl_pointer_listener k_pointer_listener = {enter, leave, motion, button, axis,
                                                nullptr, nullptr, nullptr, nullptr, nullptr};

// Only the modifier indices are kept: a keymap that does not compile
// leaves none, and pointer events no modifiers.
void keymap(void *, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size) noexcept {
  g_in.mods = {XKB_MOD_INVALID, XKB_MOD_INVALID, XKB_MOD_INVALID};
  void *text = MAP_FAILED;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0)
    text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED)
    return;
  if (g_in.xkb == nullptr)
    g_in.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // The text ends with a NUL inside `size`.
  xkb_keymap *map = g_in.xkb == nullptr ? nullptr
                    : xkb_keymap_new_from_buffer(g_in.xkb, static_cast<const char *>(text),
                                                 strnlen(static_cast<const char *>(text), size),
                                                 XKB_KEYMAP_FORMAT_TEXT_V1,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (map == nullptr)
    return;
  g_in.mods = {xkb_keymap_mod_get_index(map, XKB_MOD_NAME_SHIFT),
               xkb_keymap_mod_get_index(map, XKB_MOD_NAME_CTRL),
               xkb_keymap_mod_get_index(map, XKB_MOD_NAME_ALT)};
  xkb_keymap_unref(map);
}

void clear_modifiers() noexcept { g_in.depressed = g_in.latched = g_in.locked = 0; }

void keyboard_enter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) noexcept {
  clear_modifiers();
}

void keyboard_leave(void *, wl_keyboard *, uint32_t, wl_surface *) noexcept {
  clear_modifiers();
}

void key(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) noexcept {}

void modifiers(void *, wl_keyboard *, uint32_t, uint32_t depressed, uint32_t latched,
               uint32_t locked, uint32_t) noexcept {
  g_in.depressed = depressed;
  g_in.latched = latched;
  g_in.locked = locked;
}

// Keys go to Emacs, which hands them to a surface holding the keyboard.
const wl_keyboard_listener k_keyboard_listener = {keymap, keyboard_enter, keyboard_leave,
                                                  key, modifiers, nullptr};

// The pointer and keyboard appear when the seat first says it has them,
// on whichever thread dispatched that.
void listen_to_seat() noexcept {
  wl_pointer *p = vesk_wl_pointer();
  if (p != nullptr && p != g_in.listened) {
    wl_pointer_add_listener(p, &k_pointer_listener, nullptr);
    g_in.listened = p;
  }
  wl_keyboard *k = vesk_wl_keyboard();
  if (k != nullptr && k != g_in.keyboard_listened) {
    wl_keyboard_add_listener(k, &k_keyboard_listener, nullptr);
    g_in.keyboard_listened = k;
  }
}

void *input_thread(void *) noexcept {
  wl_display *d = vesk_wl_display();
  wl_event_queue *q = vesk_wl_queue();
  pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {g_in.reader.wake_read, POLLIN, 0}};
  while (g_in.reader.stop.load() == 0 && wl_display_get_error(d) == 0) {
    listen_to_seat();
    if (wl_display_prepare_read_queue(d, q) != 0) {
      wl_display_dispatch_queue_pending(d, q);
      continue;
    }
    wl_display_flush(d);
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN) != 0) {
      wl_display_read_events(d);
    } else {
      wl_display_cancel_read(d);
      if ((fds[1].revents & POLLIN) != 0)
        vesk_host_reader_drain(&g_in.reader);
    }
    wl_display_dispatch_queue_pending(d, q);
    if (g_in.cursor_changed.exchange(0) != 0)
      show_cursor_over();
  }
  vesk_host_reader_ended(&g_in.reader);
  return nullptr;
}

} // namespace

void vesk_wl_input_start() noexcept {
  std::lock_guard<std::mutex> hold(g_in.reader.lock);
  if (g_in.reader.started || g_in.reader.stop.load() != 0 || vesk_wl_display() == nullptr)
    return;
  // Events dispatched on the Emacs main thread at start-up made the
  // pointer and keyboard; their listeners go on before the thread reads
  // anything.
  listen_to_seat();
  vesk_host_register_exit_handler();
  vesk_host_reader_spawn(&g_in.reader, input_thread, k_thread_name);
}

void vesk_wl_input_cursor_changed() noexcept {
  g_in.cursor_changed.store(1);
  vesk_host_reader_wake(&g_in.reader);
}

void vesk_wl_input_stop() noexcept {
  std::unique_lock<std::mutex> hold(g_in.reader.lock);
  vesk_host_reader_stop(&g_in.reader, hold);
}
