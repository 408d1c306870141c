/* SPDX-License-Identifier: GPL-3.0-or-later */
/* An example provider module that draws with the GPU: the Mandelbrot set,
   one fragment shader invocation a pixel.

   Where the Life example stages pixels, this one draws: its render draws
   with the surface's OpenGL context, presents with eglSwapBuffers and
   answers true; its grab_rgba draws the same picture into a framebuffer
   of its own and reads it back, so that vesk-grab sees it; its destroy
   deletes its GL objects.  When the shader cannot be built, the surface
   has no OpenGL context, or the options say "cpu", the same picture is
   computed on the CPU and staged with upload_pixels, and render answers
   false so that vesk shows it.  A click zooms in on the point under the
   pointer and reports it to Lisp as a custom event.

   Threads: create, render, grab_rgba and destroy run on the surface's
   render thread with its context current, call on the Emacs main thread,
   on_event on vesk's input thread.  The view is shared between them, so
   it sits behind the state's lock; the GL objects are the render
   thread's alone.

   Build: cc -shared -fPIC -I<vesk>/include -I<emacs include dir> ...
          $(pkg-config --cflags --libs egl opengl)  */

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <EGL/egl.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "vesk_abi.h"
#include "vesk_example_module.h"

int plugin_is_GPL_compatible;

enum { fractal_max_iterations = 10000 };

/* The point of the plane at the centre of the picture, half the
   picture's height in the plane's units, and the escape bound.  */
typedef struct fractal_view {
  double cx, cy, radius;
  int32_t iterations;
} fractal_view;

static const fractal_view default_view = {-0.5, 0.0, 1.25, 200};

/* The colour of the points that never escape.  */
static const uint8_t inside_rgba[4] = {24, 8, 48, 255};

typedef struct fractal_state {
  pthread_mutex_t lock;
  vesk_surface *surface;
  const vesk_host_api *host;
  bool gpu; /* set by create, read-only after */
  /* Under the lock.  */
  fractal_view view;
  uint64_t view_serial; /* one more at each change of view */
  /* The render thread's.  */
  EGLDisplay display;
  EGLSurface window;
  GLuint program, vao;
  GLint u_centre, u_unit, u_size, u_iterations;
  uint8_t *staged; /* the CPU path's last frame */
  int32_t staged_width, staged_height;
  uint64_t staged_serial;
} fractal_state;

/* The shader and shade_pixel compute the same thing in the same single
   precision steps, so that both paths draw the same picture.  */
static const char *const vertex_source =
    "#version 330 core\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1),\n"
    "                float((gl_VertexID & 2) * 2 - 1));\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

static const char *const fragment_source =
    "#version 330 core\n"
    "uniform vec2 u_centre;\n"
    "uniform float u_unit;\n"
    "uniform vec2 u_size;\n"
    "uniform int u_iterations;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  vec2 c = u_centre + (gl_FragCoord.xy - 0.5 * u_size) * u_unit;\n"
    "  vec2 z = vec2(0.0);\n"
    "  int n = 0;\n"
    "  for (; n < u_iterations; n++) {\n"
    "    z = vec2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + c;\n"
    "    if (dot(z, z) > 4.0) break;\n"
    "  }\n"
    "  if (n >= u_iterations) {\n"
    "    colour = vec4(24.0, 8.0, 48.0, 255.0) / 255.0;\n"
    "  } else {\n"
    "    float t = float(n) / float(u_iterations);\n"
    "    colour = vec4(sqrt(t), t, 1.0 - t, 1.0);\n"
    "  }\n"
    "}\n";

static uint8_t unit_byte(float v) { return (uint8_t)(v * 255.0f + 0.5f); }

/* FX, FY: the pixel's centre, from the bottom left corner as GL counts.  */
static void shade_pixel(float cx, float cy, float unit, float w, float h,
                        float fx, float fy, int32_t iterations,
                        uint8_t *out) {
  float re = cx + (fx - 0.5f * w) * unit;
  float im = cy + (fy - 0.5f * h) * unit;
  float zr = 0.0f, zi = 0.0f;
  int32_t n = 0;
  for (; n < iterations; n++) {
    float next = zr * zr - zi * zi + re;
    zi = 2.0f * zr * zi + im;
    zr = next;
    if (zr * zr + zi * zi > 4.0f)
      break;
  }
  if (n >= iterations) {
    memcpy(out, inside_rgba, 4);
    return;
  }
  float t = (float)n / (float)iterations;
  out[0] = unit_byte(sqrtf(t));
  out[1] = unit_byte(t);
  out[2] = unit_byte(1.0f - t);
  out[3] = 255;
}

/* WIDTH * HEIGHT RGBA pixels of V, top row first.  */
static void cpu_draw(const fractal_view *v, int32_t width, int32_t height,
                     uint8_t *out) {
  float w = (float)width, h = (float)height;
  float unit = (float)(2.0 * v->radius / height);
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      shade_pixel((float)v->cx, (float)v->cy, unit, w, h, (float)x + 0.5f,
                  h - ((float)y + 0.5f), v->iterations,
                  out + 4 * ((size_t)y * (size_t)width + (size_t)x));
}

/* The point of the plane under (X, Y) pixels from the top left corner of
   a W x H picture of V.  */
static void plane_point(const fractal_view *v, double x, double y, double w,
                        double h, double *re, double *im) {
  double unit = 2.0 * v->radius / h;
  *re = v->cx + (x - 0.5 * w) * unit;
  *im = v->cy - (y - 0.5 * h) * unit;
}

static fractal_view current_view(fractal_state *s, uint64_t *serial) {
  pthread_mutex_lock(&s->lock);
  fractal_view v = s->view;
  if (serial != NULL)
    *serial = s->view_serial;
  pthread_mutex_unlock(&s->lock);
  return v;
}

static GLuint compile(GLenum kind, const char *source) {
  GLuint shader = glCreateShader(kind);
  if (shader == 0)
    return 0;
  glShaderSource(shader, 1, &source, NULL);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

/* Builds the program and the (empty) vertex array a core context needs
   to draw; answers false, with nothing left behind, when it cannot.  */
static bool gl_build(fractal_state *s) {
  GLuint vs = compile(GL_VERTEX_SHADER, vertex_source);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source);
  GLuint program = vs != 0 && fs != 0 ? glCreateProgram() : 0;
  GLint ok = GL_FALSE;
  if (program != 0) {
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (ok != GL_TRUE) {
    glDeleteProgram(program);
    return false;
  }
  s->program = program;
  glGenVertexArrays(1, &s->vao);
  s->u_centre = glGetUniformLocation(program, "u_centre");
  s->u_unit = glGetUniformLocation(program, "u_unit");
  s->u_size = glGetUniformLocation(program, "u_size");
  s->u_iterations = glGetUniformLocation(program, "u_iterations");
  return s->vao != 0;
}

/* Draws V into FRAMEBUFFER (0: the window).  vesk draws with this context
   too, so every piece of state the drawing depends on is set here.  */
static void gl_draw(const fractal_state *s, GLuint framebuffer, int32_t width,
                    int32_t height, const fractal_view *v) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  /* On Mesa a draw alone into a window whose buffers have just changed
     can be lost; a clear first brings them up to date.  */
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(s->program);
  glUniform2f(s->u_centre, (float)v->cx, (float)v->cy);
  glUniform1f(s->u_unit, (float)(2.0 * v->radius / height));
  glUniform2f(s->u_size, (float)width, (float)height);
  glUniform1i(s->u_iterations, v->iterations);
  glBindVertexArray(s->vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
}

/* Draws into a framebuffer of its own and reads it back, top row first.  */
static bool gl_grab(const fractal_state *s, const fractal_view *v,
                    int32_t width, int32_t height, uint8_t *out) {
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, NULL);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         texture, 0);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (ok) {
    gl_draw(s, framebuffer, width, height, v);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    /* Errors left by earlier work would be taken for the read's.  */
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++)
      ;
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    ok = glGetError() == GL_NO_ERROR;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  /* GL's rows run bottom to top.  */
  size_t stride = (size_t)width * 4;
  for (int32_t top = 0, bottom = height - 1; ok && top < bottom;
       top++, bottom--)
    for (size_t i = 0; i < stride; i++) {
      uint8_t *a = out + (size_t)top * stride + i;
      uint8_t *b = out + (size_t)bottom * stride + i;
      uint8_t t = *a;
      *a = *b;
      *b = t;
    }
  return ok;
}

/* OPTIONS "cpu" forces the CPU path.  */
static void *fractal_create(vesk_surface *surface, const vesk_host_api *host,
                            const vesk_gpu_context *gpu, const char *options) {
  fractal_state *s = calloc(1, sizeof *s);
  if (s == NULL)
    return NULL;
  pthread_mutex_init(&s->lock, NULL);
  s->surface = surface;
  s->host = host;
  s->view = default_view;
  s->view_serial = 1;
  bool forced_cpu = options != NULL && strcmp(options, "cpu") == 0;
  if (!forced_cpu && gpu != NULL && gpu->kind == VESK_GPU_OPENGL_EGL &&
      gpu->swap_chain != NULL && gpu->context != NULL &&
      eglGetCurrentContext() == (EGLContext)gpu->context) {
    s->display = gpu->device;
    s->window = gpu->swap_chain;
    s->gpu = gl_build(s);
  }
  return s;
}

/* Stages the picture unless the frame staged last shows it already; vesk
   shows the staged frame when render answers false.  */
static void cpu_stage(fractal_state *s, int32_t width, int32_t height,
                      const fractal_view *v, uint64_t serial) {
  if (s->staged != NULL && s->staged_width == width &&
      s->staged_height == height && s->staged_serial == serial)
    return;
  uint8_t *pixels = realloc(s->staged, (size_t)width * (size_t)height * 4);
  if (pixels == NULL)
    return;
  s->staged = pixels;
  cpu_draw(v, width, height, pixels);
  if (s->host->upload_pixels(s->surface, pixels, width, height, 0,
                             VESK_PIXELS_RGBA)) {
    s->staged_width = width;
    s->staged_height = height;
    s->staged_serial = serial;
  }
}

/* WIDTH and HEIGHT are the surface's device pixels, so a resize needs no
   slot of its own: the next frame is drawn at the new size.  */
static bool fractal_render(void *state, int32_t width, int32_t height,
                           bool to_window) {
  fractal_state *s = state;
  if (!to_window || width <= 0 || height <= 0)
    return false;
  uint64_t serial = 0;
  fractal_view v = current_view(s, &serial);
  if (!s->gpu) {
    cpu_stage(s, width, height, &v, serial);
    return false;
  }
  gl_draw(s, 0, width, height, &v);
  return eglSwapBuffers(s->display, s->window) == EGL_TRUE;
}

static bool fractal_grab(void *state, int32_t width, int32_t height,
                         uint8_t *out) {
  fractal_state *s = state;
  fractal_view v = current_view(s, NULL);
  if (!s->gpu) {
    cpu_draw(&v, width, height, out);
    return true;
  }
  return gl_grab(s, &v, width, height, out);
}

static void fractal_destroy(void *state) {
  fractal_state *s = state;
  if (s->gpu) {
    glDeleteVertexArrays(1, &s->vao);
    glDeleteProgram(s->program);
  }
  free(s->staged);
  pthread_mutex_destroy(&s->lock);
  free(s);
}

/* Centres the view on (X, Y) frame pixels of the surface and divides the
   radius by FACTOR; answers false while the surface has no size.  RE and
   IM get the point, RADIUS the new radius.  */
static bool zoom_at(fractal_state *s, double x, double y, double factor,
                    double *re, double *im, double *radius) {
  vesk_surface_state geometry;
  memset(&geometry, 0, sizeof geometry);
  s->host->get_surface_state(s->surface, &geometry);
  double width = geometry.width / geometry.scale;
  double height = geometry.height / geometry.scale;
  if (!(width > 0 && height > 0))
    return false;
  pthread_mutex_lock(&s->lock);
  plane_point(&s->view, x, y, width, height, re, im);
  s->view.cx = *re;
  s->view.cy = *im;
  s->view.radius /= factor;
  s->view_serial++;
  *radius = s->view.radius;
  pthread_mutex_unlock(&s->lock);
  s->host->request_redraw(s->surface);
  return true;
}

/* A left click zooms in twice on the point under the pointer.  */
static void fractal_on_event(void *state, const vesk_event *event) {
  fractal_state *s = state;
  double re, im, radius;
  if (event->type != VESK_EVENT_POINTER_DOWN || event->code != 1 ||
      !zoom_at(s, event->x, event->y, 2.0, &re, &im, &radius))
    return;
  vesk_custom_field fields[3] = {
      {"x", {.type = VESK_VAL_FLOAT, .u.number = re}},
      {"y", {.type = VESK_VAL_FLOAT, .u.number = im}},
      {"radius", {.type = VESK_VAL_FLOAT, .u.number = radius}},
  };
  s->host->emit_custom(s->surface, "fractal-click", fields, 3);
}

static bool arg_number(const vesk_val args[], uint64_t nargs, uint64_t i,
                       double *out) {
  if (i >= nargs)
    return false;
  if (args[i].type == VESK_VAL_INTEGER)
    *out = (double)args[i].u.integer;
  else if (args[i].type == VESK_VAL_FLOAT)
    *out = args[i].u.number;
  else
    return false;
  return isfinite(*out);
}

static bool valid_iterations(double n) {
  return n >= 1 && n <= fractal_max_iterations && n == floor(n);
}

/* Methods:
   "view"                  the view as [CX CY RADIUS ITERATIONS]
   "view" CX CY RADIUS [N] show the plane around (CX, CY), RADIUS (> 0) from
                           the centre to the top edge, N iterations
   "zoom-at" X Y FACTOR    centre on (X, Y) frame pixels of the surface and
                           zoom in FACTOR (> 0) times
   "iterations" [N]        set the iterations (1 to 10000); answers them
   "renderer"              "gpu" or "cpu": which path draws  */
static bool fractal_call(void *state, const char *method,
                         const vesk_val args[], uint64_t nargs,
                         vesk_val *result, char *error, uint64_t error_size) {
  fractal_state *s = state;
  double a[4] = {0, 0, 0, 0};
  if (strcmp(method, "view") == 0 && nargs == 0) {
    fractal_view v = current_view(s, NULL);
    float *floats = malloc(4 * sizeof *floats);
    if (floats == NULL) {
      snprintf(error, error_size, "view: out of memory");
      return false;
    }
    floats[0] = (float)v.cx;
    floats[1] = (float)v.cy;
    floats[2] = (float)v.radius;
    floats[3] = (float)v.iterations;
    *result = (vesk_val){.type = VESK_VAL_FLOAT_VECTOR, .owned = 1,
                         .u.floats = floats, .length = 4};
    return true;
  }
  if (strcmp(method, "view") == 0) {
    bool ok = (nargs == 3 || nargs == 4) && arg_number(args, nargs, 0, &a[0]) &&
              arg_number(args, nargs, 1, &a[1]) &&
              arg_number(args, nargs, 2, &a[2]) && a[2] > 0 &&
              (nargs == 3 || (arg_number(args, nargs, 3, &a[3]) &&
                              valid_iterations(a[3])));
    if (!ok) {
      snprintf(error, error_size,
               "view: CX CY RADIUS [ITERATIONS] with RADIUS > 0 and "
               "ITERATIONS 1..%d",
               fractal_max_iterations);
      return false;
    }
    pthread_mutex_lock(&s->lock);
    s->view.cx = a[0];
    s->view.cy = a[1];
    s->view.radius = a[2];
    if (nargs == 4)
      s->view.iterations = (int32_t)a[3];
    s->view_serial++;
    pthread_mutex_unlock(&s->lock);
    *result = (vesk_val){.type = VESK_VAL_BOOL, .u.boolean = 1};
  } else if (strcmp(method, "zoom-at") == 0) {
    double re, im, radius;
    if (nargs != 3 || !arg_number(args, nargs, 0, &a[0]) ||
        !arg_number(args, nargs, 1, &a[1]) ||
        !arg_number(args, nargs, 2, &a[2]) || !(a[2] > 0)) {
      snprintf(error, error_size, "zoom-at: X Y FACTOR with FACTOR > 0");
      return false;
    }
    if (!zoom_at(s, a[0], a[1], a[2], &re, &im, &radius)) {
      snprintf(error, error_size, "zoom-at: the surface is not shown");
      return false;
    }
    *result = (vesk_val){.type = VESK_VAL_BOOL, .u.boolean = 1};
  } else if (strcmp(method, "iterations") == 0) {
    if (nargs > 1 || (nargs == 1 && !(arg_number(args, nargs, 0, &a[0]) &&
                                       valid_iterations(a[0])))) {
      snprintf(error, error_size, "iterations: N must be an integer 1..%d",
               fractal_max_iterations);
      return false;
    }
    pthread_mutex_lock(&s->lock);
    if (nargs == 1) {
      s->view.iterations = (int32_t)a[0];
      s->view_serial++;
    }
    *result = (vesk_val){.type = VESK_VAL_INTEGER,
                         .u.integer = s->view.iterations};
    pthread_mutex_unlock(&s->lock);
    if (nargs == 0)
      return true;
  } else if (strcmp(method, "renderer") == 0) {
    *result = (vesk_val){.type = VESK_VAL_STRING,
                         .u.string = (char *)(s->gpu ? "gpu" : "cpu")};
    return true;
  } else {
    snprintf(error, error_size, "fractal does not know %s", method);
    return false;
  }
  s->host->request_redraw(s->surface);
  return true;
}

static const vesk_provider_vtable fractal_table = {
    .version = VESK_ABI_VERSION,
    .name = "fractal",
    .create = fractal_create,
    .render = fractal_render,
    .grab_rgba = fractal_grab,
    .on_event = fractal_on_event,
    .destroy = fractal_destroy,
    .call = fractal_call,
};

int emacs_module_init(struct emacs_runtime *runtime) {
  return vesk_example_module_init(
      runtime, "vesk-fractal-module-register",
      "Register the \"fractal\" provider with vesk.\n\n\\(fn HANDLE)", &fractal_table,
      "vesk-fractal-module");
}
