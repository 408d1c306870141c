// The X11 host's own record and the functions its files share: the host
// object, the xcb connection and window work (vesk_host_x11_window.cpp),
// the render thread (vesk_host_x11_thread.cpp), the input thread
// (vesk_host_x11_input.cpp) and the plain placement and event rules
// (vesk_host_x11_rules.cpp), which touch no X server so tests can drive
// them with tables.  Nothing outside src/host includes this file.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/vesk_host.h"

struct xcb_connection_t;

// X limits a window side to 16 bits; device sizes are clamped to it.
#define VESK_X11_MAX_SIDE 32767
// A frame-window candidate's client area must exceed this in both sides.
#define VESK_X11_MIN_CANDIDATE 15
#define VESK_X11_IDLE_WAIT_MS 100
#define VESK_X11_FRAME_WAIT_MS 16
#define VESK_X11_MIN_WAIT_MS 4

// A request the render thread serves between two passes.  FREE: the slot
// takes a new request; POSTED: waiting for the thread (the caller may
// still withdraw it); RUNNING: the thread works on it; ANSWERED: `result`
// waits for its caller.
enum vesk_x11_slot_state {
  VESK_X11_SLOT_FREE = 0,
  VESK_X11_SLOT_POSTED = 1,
  VESK_X11_SLOT_RUNNING = 2,
  VESK_X11_SLOT_ANSWERED = 3
};

struct vesk_x11_slot {
  int32_t state;
  // The caller stopped waiting while the thread was running the request:
  // the thread drops the answer and frees the slot itself.
  bool abandoned;
  bool result;
  bool (*fn)(void *user); // run-on-GPU slot
  void *user;
  int32_t width, height; // grab slot
  uint8_t *out;          // the caller's buffer, written only while it waits
};

struct vesk_host {
  // Set at creation, read-only afterwards.
  vesk_surface *surface;
  bool container_mode;
  uint32_t window;

  // Emacs main thread only.
  pthread_t thread;
  bool has_thread;

  // Written on the Emacs main thread, read by the input thread: where
  // Escape gives the keyboard focus back to, and what input the surface
  // takes (pointer events; key events while it holds the focus).
  std::atomic<uint32_t> frame_window;
  std::atomic<int32_t> pointer_input;
  std::atomic<int32_t> key_capture;
  // Set by the input thread from focus events on the window.
  std::atomic<int32_t> has_focus;
  // The event mask selected on the window (the input module's selection
  // lock).
  uint32_t selected_mask;

  // Owner (1), the render thread while it runs (1) and each caller waiting
  // on a request (1 each): whoever drops the last one frees the host, so
  // a thread or caller that outlives a timed-out wait never touches freed
  // memory.
  std::atomic<int32_t> refs;
  std::atomic<int32_t> destroyed;   // vesk_host_destroy ran
  std::atomic<int32_t> stop;        // the render thread must end
  std::atomic<int32_t> window_dead; // X said the surface window is gone
  std::atomic<int32_t> needs_redraw;
  std::atomic<int32_t> cursor;
  std::atomic<int32_t> visible;
  std::atomic<int32_t> continuous;
  std::atomic<double> max_fps;

  // Guards everything from here to the registry entry.  Held only to copy
  // or exchange, never across a provider, GPU or X call or a wait other
  // than on its own condition variables.  Lock order: the registry lock may
  // be held when taking it, never the other way round; the surface's lock
  // is taken only after it is released.
  std::mutex lock;
  std::condition_variable wake_cv; // the render thread waits here
  std::condition_variable done_cv; // creators and requesters wait here
  bool wake;
  bool started; // start-up over, `ready` says how it went
  bool ready;
  bool ended;    // the thread serves no more requests
  bool finished; // the end sequence is over; the thread is about to exit
  int32_t width, height; // device pixels
  double scale;          // device pixels per frame pixel
  vesk_x11_slot call;
  vesk_x11_slot grab;

  // Registry entry (registry lock): the host is listed while it is live
  // (created and not yet destroyed) or its render thread runs.
  bool listed_live;
  bool listed_running;
  vesk_host *reg_prev, *reg_next;
};

// Host object (vesk_host_x11.cpp).
void vesk_x11_host_release(vesk_host *host) noexcept;
// The render thread's last act: it no longer runs, and the exit handler
// stops waiting for it.
void vesk_x11_registry_thread_ended(vesk_host *host) noexcept;
// Once per process, after the GPU device exists: atexit handlers run in
// reverse order, so ours stops the render threads before the GPU
// library's own handlers tear its state down.
void vesk_x11_register_exit_handler() noexcept;

// The live, not destroyed host whose window is `window`, with a host
// reference and a surface reference taken for the caller, who gives them
// back with vesk_x11_host_input_done; null when there is none.
vesk_host *vesk_x11_host_for_input(uint32_t window) noexcept;
void vesk_x11_host_input_done(vesk_host *host) noexcept;

// The input thread (vesk_host_x11_input.cpp).  Started once, by the first
// GPU-mode host; stopped only by the exit handler, which waits for it at
// most VESK_HOST_JOIN_MS.
void vesk_x11_input_start() noexcept;
void vesk_x11_input_stop() noexcept;
// Select on the host's window exactly the events its state can use:
// pointer events while pointer input is on, focus changes while key
// capture is on, key events while it also holds the focus; nothing while
// no input thread runs to read them.  Any thread.
void vesk_x11_input_select(vesk_host *host) noexcept;
// The host is going away (its `destroyed` already set): no selection
// changes for it from now on.
void vesk_x11_input_forget(vesk_host *host) noexcept;

// The render thread (vesk_host_x11_thread.cpp); `arg` is the host, with a
// host reference and a surface reference that the thread drops on its way
// out.
void *vesk_x11_render_thread(void *arg) noexcept;

// Connection, frame search and windows (vesk_host_x11_window.cpp).  All on
// the host's own xcb connection; none of them raises an X error anywhere:
// every request that can fail is checked or its error discarded.
xcb_connection_t *vesk_x11_connection() noexcept;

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

struct vesk_x11_rect {
  int32_t x, y, width, height;
};

// Where a visible surface goes, in device pixels: the window rectangle
// and, in window coordinates, the visible span, the corner diameter and
// the holes.
struct vesk_x11_layout {
  vesk_x11_rect window;
  vesk_x11_rect span;
  int32_t diameter;
  int32_t holes_count;
  vesk_x11_rect holes[VESK_MAX_HOLES];
};

// Move, size, shape and map the window; the input shape follows its
// bounding shape when `input` is on and is empty otherwise.  False when
// any part was refused; `*dead` tells whether the window itself is gone.
bool vesk_x11_place(uint32_t window, const vesk_x11_layout *layout,
                    bool input, bool *dead) noexcept;
// The X cursor-font shape for a cursor code; unknown codes give the arrow.
void vesk_x11_set_window_cursor(uint32_t window, int32_t code) noexcept;
// Which events this connection takes from `window`; refusals are ignored.
void vesk_x11_select_events(uint32_t window, uint32_t mask) noexcept;
// Give `window` the keyboard focus (back to its parent when it goes
// away); `time` is the event's server time, or 0 for the current time.
void vesk_x11_focus(uint32_t window, uint32_t time) noexcept;
// True when `window` or a window inside it has the keyboard focus.
bool vesk_x11_holds_focus(uint32_t window) noexcept;

// Plain rules (vesk_host_x11_rules.cpp).

// Nearest integer, halves away from zero, clamped to 32 bits (NaN is 0).
int32_t vesk_x11_round(double v) noexcept;

// The frame-window search as a running choice over candidates in visit
// order.
struct vesk_x11_search {
  double expected_width, expected_height; // 0: not given
  bool found;
  uint32_t best;
  double best_score;
};
void vesk_x11_search_init(vesk_x11_search *s, double expected_width,
                          double expected_height) noexcept;
// Size mismatch when an expected size is given, 1000 less for an exact
// title match; a strictly lower score replaces the best, so ties keep the
// window seen first.
void vesk_x11_search_consider(vesk_x11_search *s, uint32_t window,
                              int32_t width, int32_t height,
                              bool title_match) noexcept;

// A measured frame ratio: near 1, absurd or not finite gives 1; near the
// desktop's DPI scale (when above 1.05) gives that scale.
double vesk_x11_normalize_scale(double ratio, double dpi_scale) noexcept;
// Device pixels per frame pixel in x and y from the frame window's client
// size and the frame size Lisp reports.
void vesk_x11_frame_scale(int32_t client_width, int32_t client_height,
                          double frame_width, double frame_height,
                          double dpi_scale, double *sx, double *sy) noexcept;
// Xft.dpi / 96 from a resource-manager string, 0 when absent or not
// positive.
double vesk_x11_parse_dpi_scale(const char *resources, size_t length) noexcept;

// How a pointer notification reads, as far as the event rules care.
enum vesk_x11_pointer_kind {
  VESK_X11_POINTER_MOTION = 0,
  VESK_X11_POINTER_PRESS = 1,
  VESK_X11_POINTER_RELEASE = 2
};
// Shift, Control and Alt (Mod1) of an X event state as event modifier
// bits 1, 2 and 4; no other bit.
int32_t vesk_x11_modifiers(uint32_t state) noexcept;
// The event record for a pointer notification at window position (x, y)
// in device pixels: motion, buttons 1-3, wheel buttons 4-7 on press.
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

// How long the render thread sleeps between passes.
int32_t vesk_x11_wait_ms(bool visible, int32_t continuous,
                         double max_fps) noexcept;

// False when the surface is hidden or clipped to less than one frame pixel
// in either direction; else fills `out`.
bool vesk_x11_layout_config(const vesk_surface_config *config, double sx,
                            double sy, vesk_x11_layout *out) noexcept;
// The bounding region as rectangles banded by rows (equal rows merged):
// the span with rounded corners of the layout's diameter, minus the holes.
// Answers the count, or -1 when `capacity` is too small;
// vesk_x11_region_capacity gives a sufficient one.
int32_t vesk_x11_region_rects(const vesk_x11_layout *layout,
                              vesk_x11_rect *out, int32_t capacity) noexcept;
int32_t vesk_x11_region_capacity(const vesk_x11_layout *layout) noexcept;
