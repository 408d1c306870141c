// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 host's own record and the functions its files share: the host
// object, the xcb connection and window work (vesk_host_x11_window.cpp),
// the render thread (vesk_host_x11_thread.cpp), the input thread
// (vesk_host_x11_input.cpp) and the X-only plain rules
// (vesk_host_x11_rules.cpp), which touch no X server so tests can drive
// them with tables.  Placement rules and render-thread requests shared
// with other hosts are in vesk_host_rules.h and vesk_host_requests.h.
// Nothing outside src/host includes this file.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gpu/vesk_gpu.h"
#include "host/vesk_host.h"
#include "host/vesk_host_base.h"
#include "host/vesk_host_pthread.h"
#include "host/vesk_host_rules.h"

struct xcb_connection_t;

// One user's shared-memory segment for puts to a window: `width` x
// `height` B, G, R, X words, and the sequence of the last put from it,
// which the server must have finished before the memory is written again.
struct vesk_gpu_segment {
  vesk_gpu_segment *next; // the host's next segment
  uint32_t seg;
  uint8_t *memory;
  int32_t width, height;
  uint32_t sequence;
  bool pending;
};

// The shared part (vesk_host_base.h) and the X window state.
struct vesk_x11_host : vesk_host {
  // Set at creation, read-only afterwards.
  uint32_t window;

  // Emacs main thread only.
  vesk_host_pthread render;

  // Written on the Emacs main thread, read by the input thread: where
  // Escape gives the keyboard focus back to, and what input the surface
  // takes (pointer events; key events while it holds the focus).
  std::atomic<uint32_t> frame_window;
  std::atomic<int32_t> pointer_input;
  std::atomic<int32_t> key_capture;
  // Set by the input thread from focus events on the window, and when a
  // press gives the window the focus.
  std::atomic<int32_t> has_focus;
  // Set once the window was first placed: only then is it told when parts
  // of it are uncovered, the first map being drawn by configure anyway.
  std::atomic<int32_t> placed;
  // The event mask selected on the window, and whether its presses are
  // grabbed (the input module's selection lock).
  uint32_t selected_mask;
  bool grabbed;
  std::atomic<int32_t> window_dead; // X said the surface window is gone

  // Container mode: the provider's own connection, handed out in the raw
  // handle, so the events it selects on its windows are read by it alone.
  // Made at creation, closed with the host, after the provider state.
  xcb_connection_t *provider_connection;

  // Render thread: the window's depth when it takes B, G, R, X images as
  // they are (else 0), and the graphics context for putting them on the
  // GPU's connection, 0 until the first put.
  uint8_t put_depth;
  uint32_t put_gc;
  // Under the GPU lock: the shared-memory segments handed out for puts to
  // the window, each owned by one user, and freed with the host if a user
  // has not freed its own.
  vesk_gpu_segment *put_segments;
  bool put_shm_refused; // the server would not attach one: plain puts only
  // Set by the input thread when X says part of the window was uncovered,
  // taken by the next partial put, which then leaves it to a whole frame.
  std::atomic<int32_t> exposed;
};

extern const vesk_host_ops vesk_x11_host_ops;

// The live, not destroyed host whose window is `window`, with a host
// reference and a surface reference taken for the caller, who gives them
// back with vesk_x11_host_input_done; null when there is none.
vesk_x11_host *vesk_x11_host_for_input(uint32_t window) noexcept;
void vesk_x11_host_input_done(vesk_x11_host *host) noexcept;

// The input thread (vesk_host_x11_input.cpp).  Started once, by the first
// GPU-mode host; stopped only by the exit handler, which waits for it at
// most VESK_HOST_JOIN_MS.
void vesk_x11_input_start() noexcept;
void vesk_x11_input_stop() noexcept;
// Select on the host's window, on the input thread's own connection,
// exactly the events its state can use: exposures once it was placed,
// pointer events while pointer input is on, focus changes while key
// capture is on, key events while it also holds the focus; nothing while
// no input thread runs to read them.  X has taken the selection when this
// returns.  Any thread.
void vesk_x11_input_select(vesk_x11_host *host) noexcept;
// The host is going away (its `destroyed` already set): no selection
// changes for it from now on.
void vesk_x11_input_forget(vesk_x11_host *host) noexcept;

// The render thread (vesk_host_x11_thread.cpp); `arg` is the host, with a
// host reference and a surface reference that the thread drops on its way
// out.
void *vesk_x11_render_thread(void *arg) noexcept;

// The GPU device's display: a connection of its own to the module's X
// display, opened once; null, with the cause recorded, when it cannot be.
// For a render thread about to attach: its window as the GPU takes it,
// with the image shortcut when the window takes B, G, R, X words as they
// are (vesk_host_x11_gpu.cpp).
const vesk_gpu_display *vesk_x11_gpu_display() noexcept;
vesk_gpu_window vesk_x11_gpu_window(vesk_x11_host *host) noexcept;
// The host is being freed: its graphics context and segments go.
void vesk_x11_gpu_forget(vesk_x11_host *host) noexcept;
// Whether windows may put images through shared memory from their next
// segment on (the default); off, they use the plain puts a display on
// another machine gets.
void vesk_x11_gpu_share_memory(bool allowed) noexcept;

// Connection, frame search and windows (vesk_host_x11_window.cpp).  All on
// the module's xcb connection unless given one; none of them raises an X
// error anywhere: every request that can fail is checked or its error
// discarded.  The module reads no events from its connection: input comes
// on the input thread's connection, and a container's provider has one of
// its own.
xcb_connection_t *vesk_x11_connection() noexcept;
// A new connection to the module's display; null when it cannot be made.
xcb_connection_t *vesk_x11_connect() noexcept;

struct vesk_x11_frame {
  uint32_t window;
  int32_t width, height; // client size, device pixels
};
// The hint when it names a live window; else the best window of this
// process as the candidate rules pick it.  False when there is none.
bool vesk_x11_find_frame(uint64_t hint, const char *title,
                         double expected_width, double expected_height,
                         vesk_x11_frame *out) noexcept;
// Xft.dpi / 96 from the root window's resources, 0 when not set.
double vesk_x11_dpi_scale() noexcept;
// A hidden 2 x 2 child of `frame` at its origin, at the bottom of its
// siblings, marked as a surface window, with an empty input shape; 0 on
// failure.  `arrow` gives it the arrow cursor from the start.
uint32_t vesk_x11_create_window(uint32_t frame, bool arrow) noexcept;
void vesk_x11_destroy_window(uint32_t window) noexcept;
// False when X answers the window is gone.
bool vesk_x11_window_alive(uint32_t window) noexcept;
bool vesk_x11_unmap(uint32_t window) noexcept;
// Move `window` under `frame`, back at the bottom of its new siblings.
bool vesk_x11_reparent(uint32_t window, uint32_t frame) noexcept;

// Move, size, shape and map the window; the input shape follows its
// bounding shape when `input` is on and is empty otherwise.  False when
// any part was refused; `*dead` tells whether the window itself is gone.
bool vesk_x11_place(uint32_t window, const vesk_host_layout *layout,
                    bool input, bool *dead) noexcept;
// The X cursor-font shape for a cursor code; unknown codes give the arrow.
void vesk_x11_set_window_cursor(uint32_t window, int32_t code) noexcept;
// Which events connection `c` takes from `window`, waiting for X to take
// the selection; refusals are ignored.
void vesk_x11_select_events(xcb_connection_t *c, uint32_t window, uint32_t mask) noexcept;
// While `on`, a press of any button on `window` is taken by connection
// `c` (with the pointer events of `pointer_mask` until the release) and
// stops the keyboard until `c` lets it go on; off again when not `on`.
void vesk_x11_grab_buttons(xcb_connection_t *c, uint32_t window, uint16_t pointer_mask,
                           bool on) noexcept;
// Give `window` the keyboard focus (back to its parent when it goes
// away), sent on `c`; `time` is the event's server time, or 0 for the
// current time.
void vesk_x11_focus(xcb_connection_t *c, uint32_t window, uint32_t time) noexcept;
// True when `window` or a window inside it has the keyboard focus.
bool vesk_x11_holds_focus(uint32_t window) noexcept;

// X-only plain rules (vesk_host_x11_rules.cpp); the shared ones are in
// vesk_host_rules.h.

// Xft.dpi / 96 from a resource-manager string, 0 when absent or not
// positive.
double vesk_x11_parse_dpi_scale(const char *resources, size_t length) noexcept;

// How a pointer notification reads, as far as the event rules care.
enum vesk_x11_pointer_kind {
  VESK_X11_POINTER_MOTION = 0,
  VESK_X11_POINTER_PRESS = 1,
  VESK_X11_POINTER_RELEASE = 2,
  VESK_X11_POINTER_ENTER = 3,
  VESK_X11_POINTER_LEAVE = 4
};
// Shift, Control and Alt (Mod1) of an X event state as event modifier
// bits 1, 2 and 4; no other bit.
int32_t vesk_x11_modifiers(uint32_t state) noexcept;
// The modifiers as they are once a key event is handled: X's state is the
// one before the event, so the key's own modifiers (`key_mods`, X state
// bits) are added on a press and taken away on a release.
int32_t vesk_x11_key_modifiers(uint32_t state, uint32_t key_mods, bool press) noexcept;
// The event record for a pointer notification at window position (x, y)
// in device pixels: motion, entering, leaving, buttons 1-3, wheel buttons
// 4-7 on press.
// False when the notification makes no event (wheel releases, buttons
// above 7).  A scale not above 0 counts as 1.
bool vesk_x11_pointer_event(int32_t kind, uint32_t button, int32_t x,
                            int32_t y, uint32_t state, double scale,
                            vesk_event *out) noexcept;
// Copy a key's UTF-8 text into `out` (VESK_X11_KEY_TEXT bytes), cut at a
// character boundary and NUL-terminated; a control character gives no
// text.
#define VESK_X11_KEY_TEXT 16
void vesk_x11_key_text(const char *text, size_t length, char *out) noexcept;
