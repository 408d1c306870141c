/* SPDX-License-Identifier: GPL-3.0-or-later */
/* vesk provider ABI: the records another native module shares with vesk.

   Everything here is plain C with a fixed binary layout (x86-64,
   little-endian, natural alignment), pinned by the static asserts at the
   end.  A provider module obtains the host API table from Lisp with
   (vesk-abi-handle), reads it with its own get_user_ptr and calls its
   first entry, register_provider_vtable, with a provider table that stays
   valid for the life of the process.  Booleans are one byte.

   Threads.  A surface with a render slot has a render thread of its own,
   and its GPU context (vesk_gpu_context) is current there whenever a
   provider slot runs on it.  A surface whose provider has no render slot
   is a container: no render thread, no GPU context.

     provider slot   runs on                              GPU context
     create          render thread (container: Emacs)     current
     resize          render thread (container: Emacs)     current
     render          render thread                        current
     grab_rgba       render thread                        current
     needs_redraw    render thread                        current
     destroy         render thread (container: the        current
                     thread tearing the surface down)
     call            Emacs main thread                    not current
     on_event        the thread that pushed the event:    only if pushed
                     for input, the input thread on X,    on the render
                     the Emacs main thread on Windows     thread

   A provider swap (vesk-set-provider) runs on the render thread too: the
   old state's destroy, then create and resize of the new one, all with
   the context current.  call runs while the render thread works, so a
   provider guards the state the two share with a lock of its own.
   on_event may run on any thread that calls push_event, alongside every
   other slot.

     host API entry            callable from        waits
     register_provider_vtable  Emacs main thread    no
     request_redraw            any thread           no
     report_presented          any thread           no
     get_raw_handle            any thread           no
     upload_pixels             any thread           no (copies the frame)
     push_event                any thread           runs on_event first
     emit_custom               any thread           no
     run_on_gpu                any thread but the   yes, see below
                               render thread
     now_sec                   any thread           no
     get_surface_state         any thread           no

   run_on_gpu runs fn(user) on the render thread, with the context
   current, and answers its answer.  It waits at most 2.5 s for the thread
   to take fn; once fn runs it is waited for to its end, since it works on
   the caller's data.  It answers false at once when called from the
   render thread itself (a provider slot there has the context already),
   while the surface's provider state is being destroyed or swapped, and
   once the surface is destroyed.  On a container surface fn runs at once
   on the caller's thread.

   Bounds.  Destroying a surface waits at most 3 s for its render thread
   to end, the provider's destroy included; the thread finishes on its own
   after that.  A swap or destroy waits at most 2.5 s for on_event hooks
   still running on the old state: when one stays inside, a swap gives up
   (the old provider and its state carry on, and vesk-set-provider
   answers nil) and a destroy leaves the state to the hook, never calling
   destroy on it.

   Events.  push_event calls on_event on the calling thread and then
   queues the event, so events that on_event pushes or emits are queued
   before the event it was called for.  An event on_event pushes to its
   own surface is queued without calling on_event again.  The ring holds
   255 events; when it is full the oldest is dropped.

   Registering a table under a name already registered replaces it, the
   built-in "pixels" and "vesk-2d" included; surfaces already made keep
   the table they were made with.  At most 32 names.  */

#ifndef VESK_ABI_H
#define VESK_ABI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The build of vesk itself defines VESK_API to export a name; for a module
   that includes this header it declares nothing special.  */
#ifndef VESK_API
#define VESK_API
#endif

#ifdef __cplusplus
#define VESK_NOEXCEPT noexcept
extern "C" {
#else
#define VESK_NOEXCEPT
#endif

#define VESK_ABI_VERSION 3
#define VESK_CALL_MAX_ARGS 16
#define VESK_CALL_ERROR_SIZE 1024

/* Opaque to providers: pass it back to the host API entries.  */
typedef struct vesk_surface vesk_surface;

/* Arguments of vesk-call reach `call` as these values, converted from Lisp
   in this order:
     nil                                   VESK_VAL_NIL
     t                                     VESK_VAL_BOOL, 1
     vector                                VESK_VAL_FLOAT_VECTOR, each
                                           number as a float, anything
                                           else 0.0
     multibyte string                      VESK_VAL_STRING, UTF-8
     unibyte string of at most 4096 bytes,
       each between 1 and 127              VESK_VAL_STRING
     any other unibyte string              VESK_VAL_BYTES
     integer                               VESK_VAL_INTEGER
     float                                 VESK_VAL_FLOAT
     other symbol (keywords too)           VESK_VAL_SYMBOL, its name
     anything else: lists, conses, ...     VESK_VAL_NIL
   Argument payloads are owned by the caller and freed after `call`
   returns.  The result goes back the other way: bool to t or nil, a
   float vector to a Lisp vector of floats, bytes to a unibyte string, a
   symbol with an empty name or a null string to nil.  */
typedef enum vesk_val_type {
  VESK_VAL_NIL = 0,
  VESK_VAL_BOOL = 1,
  VESK_VAL_INTEGER = 2,
  VESK_VAL_FLOAT = 3,
  VESK_VAL_STRING = 4,       /* UTF-8, NUL-terminated; length 0 = strlen */
  VESK_VAL_SYMBOL = 5,       /* NUL-terminated name */
  VESK_VAL_FLOAT_VECTOR = 6, /* float32 elements; length = count */
  VESK_VAL_BYTES = 7         /* raw bytes; length = count */
} vesk_val_type;

/* A tagged value crossing the Lisp boundary.  When `owned` is 1 the
   payload of types 4 to 7 came from malloc and belongs to the value.  */
typedef struct vesk_val {
  int32_t type;
  uint8_t owned;
  union {
    uint8_t boolean;
    int64_t integer;
    double number;
    char *string;
    float *floats;
    uint8_t *bytes;
    void *ptr;
  } u;
  int64_t length;
} vesk_val;

typedef struct vesk_custom_field {
  const char *name;
  vesk_val value;
} vesk_custom_field;

typedef enum vesk_event_type {
  VESK_EVENT_UNKNOWN = 0,
  VESK_EVENT_POINTER_MOVE = 1,
  VESK_EVENT_POINTER_DOWN = 2,
  VESK_EVENT_POINTER_UP = 3,
  VESK_EVENT_WHEEL = 4,
  VESK_EVENT_PINCH = 5,
  VESK_EVENT_KEY_DOWN = 6,
  VESK_EVENT_KEY_UP = 7,
  VESK_EVENT_POINTER_LEAVE = 8,
  /* The pointer came over the surface, at x, y. */
  VESK_EVENT_POINTER_ENTER = 9,
  /* The surface was placed at a new size or scale: x and y hold its width
     and height in logical pixels, dx the scale (device pixels per logical
     pixel). */
  VESK_EVENT_RESIZE = 10
} vesk_event_type;

/* Wheel events carry the pointer's place like the other pointer events;
   dy > 0 is a step away from the user, dx > 0 a step to the right.  Key
   events keep the hardware key code in `code` and, in `reserved`, the
   Unicode character the key's symbol stands for (0 for keys such as
   Escape or Left).  Modifier bits: 1 Shift, 2 Control, 4 Alt.  */
typedef struct vesk_event {
  int32_t type;      /* vesk_event_type */
  int32_t reserved;  /* key events: the key symbol's character, else 0 */
  double x, y;       /* frame pixels, relative to the surface */
  double dx, dy;     /* wheel steps */
  int32_t code;      /* button 1/2/3, or the key code */
  int32_t modifiers;
  int32_t phase;
  int32_t clicks;
  char key[16];      /* UTF-8 text of a key, NUL-terminated */
} vesk_event;

/* emit_custom limits: the event name is cut to 63 bytes, each key to 31,
   and fields past the twelfth are dropped, as are fields whose name is
   null or empty; a null or empty event name drops the event.  Values are
   copied, so the caller's memory may go as soon as emit_custom returns.
   Lisp receives (:type NAME :KEY VALUE ...).  */
#define VESK_CUSTOM_NAME_SIZE 64
#define VESK_CUSTOM_MAX_FIELDS 12
#define VESK_CUSTOM_KEY_SIZE 32

/* One slot of a surface's event ring, copied whole by
   vesk_surface_pop_events.  In an input event only `event` is meaningful;
   in a custom event `event` is all zero.  */
typedef struct vesk_queued_event {
  uint8_t is_custom;
  vesk_event event;
  char custom_name[VESK_CUSTOM_NAME_SIZE];
  int32_t custom_count;
  char custom_keys[VESK_CUSTOM_MAX_FIELDS][VESK_CUSTOM_KEY_SIZE];
  vesk_val custom_values[VESK_CUSTOM_MAX_FIELDS];
} vesk_queued_event;

typedef enum vesk_gpu_kind {
  VESK_GPU_NONE = 0,
  VESK_GPU_D3D11 = 2,
  VESK_GPU_OPENGL_EGL = 3
} vesk_gpu_kind;

/* What a render-mode provider draws with.  Direct3D 11: device, immediate
   context and IDXGISwapChain1.  OpenGL through EGL: EGLDisplay, EGLContext
   and EGLSurface, the context current on the render thread whenever a
   provider operation runs there.  Container surfaces get all zeros.  */
typedef struct vesk_gpu_context {
  int32_t kind; /* vesk_gpu_kind */
  uint8_t reserved0[20];
  void *device;
  void *context;
  void *swap_chain;
  uint8_t composited; /* 1 when shown through a composition visual */
  uint8_t reserved1[7];
  uint64_t reserved2[8];
} vesk_gpu_context;

/* X11: the module reads no events from the connection it hands out.  A
   container surface's provider gets a connection of its own, made with the
   surface and closed once the provider's destroy has returned: the events
   it selects on its windows with it are its own to read (its file
   descriptor, xcb_poll_for_event).  A render-mode provider gets the
   module's connection, which lives as long as the process and is shared by
   every render-mode provider.  Either may be used from any thread.
   Wayland: the display is Emacs's own connection and the surface the
   module's subsurface; a provider reads events only on a queue of its own.  */
typedef enum vesk_raw_handle_kind {
  VESK_RAW_X11 = 2,  /* window: xcb window id; connection: xcb_connection_t * */
  VESK_RAW_WIN32 = 4, /* window: HWND; connection: HINSTANCE of Emacs */
  VESK_RAW_WAYLAND = 5 /* window: wl_surface *; connection: wl_display * */
} vesk_raw_handle_kind;

typedef struct vesk_raw_handle {
  int32_t kind; /* vesk_raw_handle_kind */
  int32_t reserved;
  uint64_t window;
  void *connection;
} vesk_raw_handle;

typedef struct vesk_surface_state {
  float bg_r, bg_g, bg_b, bg_a;
  double reserved0;
  double reserved1;
  uint8_t reserved2;
  double scale; /* device pixels per frame pixel, never below or at 0 */
  int32_t width;  /* device pixels, 0 before the first layout */
  int32_t height;
  uint8_t transparent;
} vesk_surface_state;

typedef struct vesk_host_api vesk_host_api;

/* A provider: what a surface shows.  Every slot but version and name may
   be null; see each slot for what null means.  Threads: see the top of
   this file.  */
typedef struct vesk_provider_vtable {
  int32_t version; /* VESK_ABI_VERSION */
  const char *name;
  /* Answers the state every other slot gets, or null on failure (the
     surface is not made, or the swap fails).  `options` may be null.  */
  void *(*create)(vesk_surface *surface, const vesk_host_api *host,
                  const vesk_gpu_context *gpu, const char *options);
  /* Device pixels; scale is device pixels per frame pixel.  */
  void (*resize)(void *state, int32_t width, int32_t height, double scale);
  /* Draw one frame AND present it (eglSwapBuffers on the EGL surface,
     Present on the swap chain), then answer true: vesk presents nothing
     for a provider that draws, and counts the frame itself.  Clear the
     window's buffer before drawing, as vesk's own providers do: on Mesa's
     software rasteriser a frame drawn without a clear may not show.  Answering
     false makes vesk draw the last frame staged with upload_pixels,
     stretched over the surface, instead, or nothing at all while no frame
     was ever staged.  To clear what was staged, stage one pixel of the
     colour wanted.  `to_window` is true when the frame goes to the
     window; a hidden surface asked for a redraw gets one call with width
     and height 0 and `to_window` false instead, which draws and presents
     nothing, and whose answer is ignored.  Null marks a container
     provider: no render thread.  */
  bool (*render)(void *state, int32_t width, int32_t height, bool to_window);
  /* Draw one frame into `out`: width * height * 4 bytes of RGBA, top row
     first, rows tightly packed, and answer true.  vesk-grab reads a
     surface through it; when it is null or answers false the grab shows
     the frame staged with upload_pixels, so a provider that draws with the
     GPU needs it for vesk-grab to see what it draws.  */
  bool (*grab_rgba)(void *state, int32_t width, int32_t height, uint8_t *out);
  /* Called for each input event pushed to the surface, before it is
     queued for Lisp; never for custom events.  */
  void (*on_event)(void *state, const vesk_event *event);
  /* Called once per state; the state is not used after it.  */
  void (*destroy)(void *state);
  /* Asked before each frame only while the surface renders continuously
     (the :continuous setting) and is shown; null counts as true.  Other
     surfaces draw only when a redraw is requested.  */
  bool (*needs_redraw)(void *state);
  /* Emacs main thread only.  `error` holds error_size bytes (1024).  */
  bool (*call)(void *state, const char *method, const vesk_val args[],
               uint64_t nargs, vesk_val *result, char *error,
               uint64_t error_size);
} vesk_provider_vtable;

/* upload_pixels formats.  Rows are `stride` bytes apart, top row first;
   stride 0 means tightly packed rows (width times the bytes of a pixel),
   and a stride shorter than that is refused.  Sides run from 1 to 8192.
   Other codes are not part of the interface.  */
#define VESK_PIXELS_RGBA 1 /* 4 bytes a pixel */
#define VESK_PIXELS_BGRA 2 /* 4 bytes a pixel */
#define VESK_PIXELS_RGB 3  /* 3 bytes a pixel, opaque */
#define VESK_PIXELS_GREY 4 /* 1 byte a pixel, opaque */

/* Where an entry may be called from and whether it waits: see the top of
   this file.  Entries given a null or destroyed surface do nothing and
   answer false where they answer.  */
struct vesk_host_api {
  int32_t version; /* VESK_ABI_VERSION */
  int32_t size;    /* sizeof (vesk_host_api) */
  bool (*register_provider_vtable)(const vesk_provider_vtable *table);
  void (*request_redraw)(vesk_surface *surface);
  /* Adds one to the surface's frame count, and nothing more: it presents
     nothing.  A render that answers true is counted already.  */
  void (*report_presented)(vesk_surface *surface);
  bool (*get_raw_handle)(vesk_surface *surface, vesk_raw_handle *out);
  /* Copies the frame and asks for a redraw, except from inside the
     provider's own render, which draws it next anyway.  */
  bool (*upload_pixels)(vesk_surface *surface, const uint8_t *src,
                        int32_t width, int32_t height, int32_t stride,
                        int32_t format);
  void (*push_event)(vesk_surface *surface, const vesk_event *event);
  void (*emit_custom)(vesk_surface *surface, const char *name,
                      const vesk_custom_field fields[], int32_t count);
  bool (*run_on_gpu)(vesk_surface *surface, bool (*fn)(void *user),
                     void *user);
  double (*now_sec)(void);
  void (*get_surface_state)(vesk_surface *surface, vesk_surface_state *out);
};

/* Names exported by vesk-core for modules that link to it directly.  The
   module file exports more names (vesk_core_*, vesk_host_*, vesk_gpu_*,
   vesk_text_*, ...) for its own tests and tools: they are not part of
   this interface.  */
VESK_API bool
vesk_register_provider_vtable(const vesk_provider_vtable *table) VESK_NOEXCEPT;
VESK_API const vesk_provider_vtable *
vesk_find_provider(const char *name) VESK_NOEXCEPT;
VESK_API const vesk_host_api *vesk_get_host_api(void) VESK_NOEXCEPT;
VESK_API void vesk_val_free(vesk_val *value) VESK_NOEXCEPT;
VESK_API double vesk_now_sec(void) VESK_NOEXCEPT;

/* A surface stays allocated while a reference to it is held: retain adds
   one, release drops one.  */
VESK_API void vesk_surface_retain(vesk_surface *surface) VESK_NOEXCEPT;
VESK_API void vesk_surface_release(vesk_surface *surface) VESK_NOEXCEPT;
/* The same as the host API's push_event and emit_custom.  */
VESK_API void vesk_surface_push_event(vesk_surface *surface,
                                      const vesk_event *event) VESK_NOEXCEPT;
VESK_API void vesk_surface_emit_custom(vesk_surface *surface, const char *name,
                                       const vesk_custom_field fields[],
                                       int32_t count) VESK_NOEXCEPT;
/* Move up to `max` queued events, oldest first, into `out`, taking them
   from Lisp; the caller frees each with vesk_queued_event_free.  */
VESK_API int32_t vesk_surface_pop_events(vesk_surface *surface,
                                         vesk_queued_event *out,
                                         int32_t max) VESK_NOEXCEPT;
VESK_API void vesk_queued_event_free(vesk_queued_event *slot) VESK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

/* Layouts are shared with separately built modules: keep them fixed.  */
#ifdef __cplusplus
#define VESK_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VESK_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define VESK_ABI_PIN(type, field, off) \
  VESK_ABI_ASSERT(offsetof(type, field) == (off), #type "." #field)
#define VESK_ABI_SIZE(type, n) VESK_ABI_ASSERT(sizeof(type) == (n), #type)

VESK_ABI_SIZE(bool, 1);
VESK_ABI_SIZE(void *, 8);

VESK_ABI_SIZE(vesk_val, 24);
VESK_ABI_PIN(vesk_val, type, 0);
VESK_ABI_PIN(vesk_val, owned, 4);
VESK_ABI_PIN(vesk_val, u, 8);
VESK_ABI_PIN(vesk_val, length, 16);

VESK_ABI_SIZE(vesk_custom_field, 32);
VESK_ABI_PIN(vesk_custom_field, name, 0);
VESK_ABI_PIN(vesk_custom_field, value, 8);

VESK_ABI_SIZE(vesk_event, 72);
VESK_ABI_PIN(vesk_event, type, 0);
VESK_ABI_PIN(vesk_event, x, 8);
VESK_ABI_PIN(vesk_event, y, 16);
VESK_ABI_PIN(vesk_event, dx, 24);
VESK_ABI_PIN(vesk_event, dy, 32);
VESK_ABI_PIN(vesk_event, code, 40);
VESK_ABI_PIN(vesk_event, modifiers, 44);
VESK_ABI_PIN(vesk_event, phase, 48);
VESK_ABI_PIN(vesk_event, clicks, 52);
VESK_ABI_PIN(vesk_event, key, 56);

VESK_ABI_SIZE(vesk_queued_event, 824);
VESK_ABI_PIN(vesk_queued_event, is_custom, 0);
VESK_ABI_PIN(vesk_queued_event, event, 8);
VESK_ABI_PIN(vesk_queued_event, custom_name, 80);
VESK_ABI_PIN(vesk_queued_event, custom_count, 144);
VESK_ABI_PIN(vesk_queued_event, custom_keys, 148);
VESK_ABI_PIN(vesk_queued_event, custom_values, 536);

VESK_ABI_SIZE(vesk_gpu_context, 120);
VESK_ABI_PIN(vesk_gpu_context, kind, 0);
VESK_ABI_PIN(vesk_gpu_context, device, 24);
VESK_ABI_PIN(vesk_gpu_context, context, 32);
VESK_ABI_PIN(vesk_gpu_context, swap_chain, 40);
VESK_ABI_PIN(vesk_gpu_context, composited, 48);

VESK_ABI_SIZE(vesk_raw_handle, 24);
VESK_ABI_PIN(vesk_raw_handle, kind, 0);
VESK_ABI_PIN(vesk_raw_handle, window, 8);
VESK_ABI_PIN(vesk_raw_handle, connection, 16);

VESK_ABI_SIZE(vesk_surface_state, 64);
VESK_ABI_PIN(vesk_surface_state, bg_r, 0);
VESK_ABI_PIN(vesk_surface_state, bg_a, 12);
VESK_ABI_PIN(vesk_surface_state, reserved0, 16);
VESK_ABI_PIN(vesk_surface_state, reserved1, 24);
VESK_ABI_PIN(vesk_surface_state, reserved2, 32);
VESK_ABI_PIN(vesk_surface_state, scale, 40);
VESK_ABI_PIN(vesk_surface_state, width, 48);
VESK_ABI_PIN(vesk_surface_state, height, 52);
VESK_ABI_PIN(vesk_surface_state, transparent, 56);

VESK_ABI_SIZE(vesk_provider_vtable, 80);
VESK_ABI_PIN(vesk_provider_vtable, version, 0);
VESK_ABI_PIN(vesk_provider_vtable, name, 8);
VESK_ABI_PIN(vesk_provider_vtable, create, 16);
VESK_ABI_PIN(vesk_provider_vtable, resize, 24);
VESK_ABI_PIN(vesk_provider_vtable, render, 32);
VESK_ABI_PIN(vesk_provider_vtable, grab_rgba, 40);
VESK_ABI_PIN(vesk_provider_vtable, on_event, 48);
VESK_ABI_PIN(vesk_provider_vtable, destroy, 56);
VESK_ABI_PIN(vesk_provider_vtable, needs_redraw, 64);
VESK_ABI_PIN(vesk_provider_vtable, call, 72);

VESK_ABI_SIZE(vesk_host_api, 88);
VESK_ABI_PIN(vesk_host_api, version, 0);
VESK_ABI_PIN(vesk_host_api, size, 4);
VESK_ABI_PIN(vesk_host_api, register_provider_vtable, 8);
VESK_ABI_PIN(vesk_host_api, request_redraw, 16);
VESK_ABI_PIN(vesk_host_api, report_presented, 24);
VESK_ABI_PIN(vesk_host_api, get_raw_handle, 32);
VESK_ABI_PIN(vesk_host_api, upload_pixels, 40);
VESK_ABI_PIN(vesk_host_api, push_event, 48);
VESK_ABI_PIN(vesk_host_api, emit_custom, 56);
VESK_ABI_PIN(vesk_host_api, run_on_gpu, 64);
VESK_ABI_PIN(vesk_host_api, now_sec, 72);
VESK_ABI_PIN(vesk_host_api, get_surface_state, 80);

#undef VESK_ABI_PIN
#undef VESK_ABI_SIZE
#undef VESK_ABI_ASSERT

#endif
