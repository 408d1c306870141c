/* SPDX-License-Identifier: GPL-3.0-or-later */
/* An example provider module: Conway's Game of Life on a small grid.

   It shows the whole provider interface a separate native module uses:
   it registers a provider table through the host API table that
   (vesk-abi-handle) hands out, answers Lisp calls, stages its
   frames as pixels (its render draws nothing, so vesk shows the staged
   pixels), turns clicks into cell toggles and reports them to Lisp as
   custom events.  The state has a lock of its own because calls arrive
   on the Emacs main thread while input events arrive on vesk's input
   thread.

   Build: cc -shared -fPIC -I<vesk>/include -I<emacs include dir> ...  */

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk_abi.h"
#include "vesk_example_module.h"

int plugin_is_GPL_compatible;

enum { life_max_side = 512, life_default_cols = 64, life_default_rows = 48 };

typedef struct life_state {
  pthread_mutex_t lock;
  vesk_surface *surface;
  const vesk_host_api *host;
  int32_t cols, rows;
  uint8_t *cells;   /* cols * rows, 1 = alive */
  uint8_t *scratch; /* next generation */
  uint8_t *pixels;  /* cols * rows RGBA, rebuilt from cells */
  int64_t generation;
  uint8_t alive_rgba[4];
  uint8_t dead_rgba[4];
} life_state;

static uint8_t cell_at(const life_state *s, int32_t x, int32_t y) {
  /* The grid wraps around at its edges.  */
  x = (x + s->cols) % s->cols;
  y = (y + s->rows) % s->rows;
  return s->cells[(size_t)y * (size_t)s->cols + (size_t)x];
}

static void step_once(life_state *s) {
  for (int32_t y = 0; y < s->rows; y++)
    for (int32_t x = 0; x < s->cols; x++) {
      int n = 0;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if (dx != 0 || dy != 0)
            n += cell_at(s, x + dx, y + dy);
      uint8_t alive = cell_at(s, x, y);
      s->scratch[(size_t)y * (size_t)s->cols + (size_t)x] =
          (uint8_t)(n == 3 || (alive && n == 2));
    }
  uint8_t *swap = s->cells;
  s->cells = s->scratch;
  s->scratch = swap;
  s->generation++;
}

static int64_t population(const life_state *s) {
  int64_t n = 0;
  for (size_t i = 0; i < (size_t)s->cols * (size_t)s->rows; i++)
    n += s->cells[i];
  return n;
}

/* Called with the state lock held.  vesk copies the pixels and asks the
   render thread for a frame, which stretches them over the surface.  */
static void show(life_state *s) {
  size_t count = (size_t)s->cols * (size_t)s->rows;
  for (size_t i = 0; i < count; i++)
    memcpy(s->pixels + 4 * i, s->cells[i] ? s->alive_rgba : s->dead_rgba, 4);
  s->host->upload_pixels(s->surface, s->pixels, s->cols, s->rows, 0,
                         1 /* RGBA */);
}

/* Frees the grids; the lock is destroyed by the caller.  */
static void free_grids(life_state *s) {
  free(s->cells);
  free(s->scratch);
  free(s->pixels);
  s->cells = s->scratch = s->pixels = NULL;
}

static bool alloc_grids(life_state *s, int32_t cols, int32_t rows) {
  size_t count = (size_t)cols * (size_t)rows;
  uint8_t *cells = calloc(count, 1);
  uint8_t *scratch = calloc(count, 1);
  uint8_t *pixels = malloc(count * 4);
  if (cells == NULL || scratch == NULL || pixels == NULL) {
    free(cells);
    free(scratch);
    free(pixels);
    return false;
  }
  free_grids(s);
  s->cells = cells;
  s->scratch = scratch;
  s->pixels = pixels;
  s->cols = cols;
  s->rows = rows;
  s->generation = 0;
  return true;
}

/* OPTIONS may hold "COLSxROWS", e.g. "32x24".  */
static void *life_create(vesk_surface *surface, const vesk_host_api *host,
                         const vesk_gpu_context *gpu, const char *options) {
  (void)gpu;
  int cols = life_default_cols, rows = life_default_rows;
  if (options != NULL && sscanf(options, "%dx%d", &cols, &rows) != 2)
    cols = life_default_cols, rows = life_default_rows;
  if (cols < 3 || rows < 3 || cols > life_max_side || rows > life_max_side)
    cols = life_default_cols, rows = life_default_rows;
  life_state *s = calloc(1, sizeof *s);
  if (s == NULL)
    return NULL;
  if (!alloc_grids(s, cols, rows)) {
    free(s);
    return NULL;
  }
  pthread_mutex_init(&s->lock, NULL);
  s->surface = surface;
  s->host = host;
  memcpy(s->alive_rgba, (uint8_t[4]){40, 200, 120, 255}, 4);
  memcpy(s->dead_rgba, (uint8_t[4]){16, 20, 28, 255}, 4);
  pthread_mutex_lock(&s->lock);
  show(s);
  pthread_mutex_unlock(&s->lock);
  return s;
}

static bool life_render(void *state, int32_t width, int32_t height,
                        bool to_window) {
  (void)state;
  (void)width;
  (void)height;
  (void)to_window;
  return false; /* vesk shows the staged pixels */
}

static void life_destroy(void *state) {
  life_state *s = state;
  free_grids(s);
  pthread_mutex_destroy(&s->lock);
  free(s);
}

/* A click toggles the cell under the pointer.  Event positions are frame
   pixels; the surface state gives device pixels and the scale.  */
static void life_on_event(void *state, const vesk_event *event) {
  life_state *s = state;
  if (event->type != VESK_EVENT_POINTER_DOWN || event->code != 1)
    return;
  vesk_surface_state geometry;
  memset(&geometry, 0, sizeof geometry);
  s->host->get_surface_state(s->surface, &geometry);
  double width = geometry.width / geometry.scale;
  double height = geometry.height / geometry.scale;
  if (width <= 0 || height <= 0)
    return;
  pthread_mutex_lock(&s->lock);
  int32_t x = (int32_t)(event->x * s->cols / width);
  int32_t y = (int32_t)(event->y * s->rows / height);
  bool inside = x >= 0 && y >= 0 && x < s->cols && y < s->rows;
  uint8_t alive = 0;
  if (inside) {
    uint8_t *cell = &s->cells[(size_t)y * (size_t)s->cols + (size_t)x];
    alive = *cell = (uint8_t)!*cell;
    show(s);
  }
  pthread_mutex_unlock(&s->lock);
  if (!inside)
    return;
  vesk_custom_field fields[3] = {
      {"x", {.type = VESK_VAL_INTEGER, .u.integer = x}},
      {"y", {.type = VESK_VAL_INTEGER, .u.integer = y}},
      {"alive", {.type = VESK_VAL_BOOL, .u.boolean = alive}},
  };
  s->host->emit_custom(s->surface, "life-toggle", fields, 3);
}

static bool arg_int(const vesk_val args[], uint64_t nargs, uint64_t i,
                    int64_t *out) {
  if (i >= nargs || args[i].type != VESK_VAL_INTEGER)
    return false;
  *out = args[i].u.integer;
  return true;
}

static void answer_int(vesk_val *result, int64_t value) {
  result->type = VESK_VAL_INTEGER;
  result->u.integer = value;
}

/* Methods:
   "step" [N]       advance N generations (default 1, at most 10000);
                    answers the generation number
   "set" X Y ALIVE  set one cell (ALIVE is t/nil or 0/1)
   "clear"          kill every cell
   "population"     the number of live cells
   "cells"          the grid as bytes, row by row, 1 = alive  */
static bool life_call(void *state, const char *method, const vesk_val args[],
                      uint64_t nargs, vesk_val *result, char *error,
                      uint64_t error_size) {
  life_state *s = state;
  bool ok = true;
  pthread_mutex_lock(&s->lock);
  if (strcmp(method, "step") == 0) {
    int64_t n = 1;
    if (nargs > 0 && (!arg_int(args, nargs, 0, &n) || n < 0 || n > 10000)) {
      snprintf(error, error_size, "step: N must be an integer 0..10000");
      ok = false;
    } else {
      for (int64_t i = 0; i < n; i++)
        step_once(s);
      show(s);
      answer_int(result, s->generation);
    }
  } else if (strcmp(method, "set") == 0) {
    int64_t x, y;
    if (!arg_int(args, nargs, 0, &x) || !arg_int(args, nargs, 1, &y) ||
        nargs < 3 || x < 0 || y < 0 || x >= s->cols || y >= s->rows) {
      snprintf(error, error_size, "set: X Y ALIVE with 0 <= X < %d, 0 <= Y < %d",
               (int)s->cols, (int)s->rows);
      ok = false;
    } else {
      bool alive = args[2].type == VESK_VAL_BOOL ? args[2].u.boolean != 0
                   : args[2].type == VESK_VAL_INTEGER ? args[2].u.integer != 0
                                                      : args[2].type != VESK_VAL_NIL;
      s->cells[(size_t)y * (size_t)s->cols + (size_t)x] = alive;
      show(s);
      result->type = VESK_VAL_BOOL;
      result->u.boolean = 1;
    }
  } else if (strcmp(method, "clear") == 0) {
    memset(s->cells, 0, (size_t)s->cols * (size_t)s->rows);
    s->generation = 0;
    show(s);
    result->type = VESK_VAL_BOOL;
    result->u.boolean = 1;
  } else if (strcmp(method, "population") == 0) {
    answer_int(result, population(s));
  } else if (strcmp(method, "cells") == 0) {
    size_t count = (size_t)s->cols * (size_t)s->rows;
    uint8_t *copy = malloc(count);
    if (copy == NULL) {
      snprintf(error, error_size, "cells: out of memory");
      ok = false;
    } else {
      memcpy(copy, s->cells, count);
      result->type = VESK_VAL_BYTES;
      result->owned = 1; /* vesk frees it after converting */
      result->u.bytes = copy;
      result->length = (int64_t)count;
    }
  } else {
    snprintf(error, error_size, "life does not know %s", method);
    ok = false;
  }
  pthread_mutex_unlock(&s->lock);
  return ok;
}

static const vesk_provider_vtable life_table = {
    .version = VESK_ABI_VERSION,
    .name = "life",
    .create = life_create,
    .render = life_render,
    .on_event = life_on_event,
    .destroy = life_destroy,
    .call = life_call,
};

int emacs_module_init(struct emacs_runtime *runtime) {
  return vesk_example_module_init(
      runtime, "vesk-life-module-register",
      "Register the \"life\" provider with vesk.\n\n\\(fn HANDLE)", &life_table,
      "vesk-life-module");
}
