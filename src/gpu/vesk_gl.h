// SPDX-License-Identifier: GPL-3.0-or-later
// What the OpenGL files of the GPU backend share: the device accessors and
// the GPU lock (vesk_gl_egl.cpp), the once-built programs and sampler and the
// small GL steps every pipeline uses (vesk_gl_shared.cpp), and the pixel
// pipeline's record (vesk_gl_px.cpp).  Nothing outside src/gpu and the GPU
// tests includes it; the rest of vesk sees only vesk_gpu.h.
#pragma once

#include <cstdint>
#include <mutex>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include "gpu/vesk_gpu.h"

// vesk_gpu_context.kind for OpenGL through EGL.
constexpr int32_t VESK_GL_KIND = 3;

// Serialises every GL and EGL call of the process, on every context.  It is
// re-entrant so a pipeline inside a frame can call a helper that takes it
// again.  Lock order: the shared-state creation lock (vesk_gl_shared.cpp) may
// be held when this one is taken, never the other way round.
std::recursive_mutex &gl_gpu_lock() noexcept;

// The device's display, or EGL_NO_DISPLAY before a device exists.
EGLDisplay gl_display() noexcept;

// Whether `context` is a context of the device and current on this thread.
bool gl_is_current(EGLContext context) noexcept;

// The window the window surface this thread attached shows, null when it
// has none.
const vesk_gpu_window *gl_thread_window() noexcept;
// Whether the current context rasterises on the CPU (Mesa's llvmpipe,
// softpipe or swrast), whose window surfaces go to the window system as
// images anyway; with a GPU, frames stay on it.
bool gl_software_rasteriser() noexcept;
// Present `surface`; false without presenting once the device's display
// connection has failed (Mesa's software present would spin on it).
// Caller holds the GPU lock.
bool gl_present(EGLSurface surface) noexcept;
// Present only `box` (x, y from the bottom, width, height) of the window
// surface's back buffer, the rest being on screen already, in a drawable
// of drawable_width x drawable_height: on a CPU rasteriser whose window
// takes images from shared memory the box is read back and put alone
// (empty, nothing is); anywhere else, or when the window needs all of it,
// the whole buffer is swapped.  Caller holds the GPU lock.
bool gl_present_part(EGLSurface surface, const int32_t box[4], int32_t drawable_width,
                     int32_t drawable_height) noexcept;

// Texture uploads read the caller's rows as they are: tightly packed, from
// client memory, never a pixel buffer.  Caller holds the GPU lock.
void gl_unpack_tight() noexcept;

// Drains GL's error flags; true when any was set.  Called before a step whose
// failure matters (to forget older errors) and after it.
bool gl_take_errors() noexcept;

// The programs every surface shares.  To add one: a value here before
// VESK_GL_PROGRAM_COUNT and its row in the program table of
// vesk_gl_shared.cpp.
enum vesk_gl_program : int {
  VESK_GL_PROGRAM_PX = 0,
  VESK_GL_PROGRAM_D2,  // shapes: textures u_cmds, u_groups, u_font
  VESK_GL_PROGRAM_D2_SIMPLE, // rectangles and circles without gradient only
  VESK_GL_PROGRAM_D2_APART,  // shapes in groups scaled apart on x and y
  VESK_GL_PROGRAM_D2_APART_SIMPLE, // both of the last two
  VESK_GL_PROGRAM_D2_BUILT, // rows of marker sets and polylines only
  VESK_GL_PROGRAM_D2_CIRCLES, // circle marks, two triangles a row, no instances
  VESK_GL_PROGRAM_D2_CIRCLE_POINTS, // circle marks drawn as points
  VESK_GL_PROGRAM_IMG, // images: texture u_tex
  VESK_GL_PROGRAM_LBL, // labels: textures u_lcmds, u_tex
  VESK_GL_PROGRAM_COUNT
};

// The 2D programs' texts (vesk_gl_2d_programs.cpp).
extern const char *const k_glsl_d2;
extern const char *const k_glsl_circles;
extern const char k_glsl_img[];
extern const char k_glsl_lbl[];

// Built once per process on whichever context asks first, then read-only.
// Programs and samplers live in the share group, so every render thread's
// context may use them.
struct gl_shared {
  GLuint programs[VESK_GL_PROGRAM_COUNT];
  GLuint sampler; // linear, clamped on every axis
};

// The shared state, built on the first call that succeeds; null when the
// calling thread has no context of the device current or a program does not
// build.  A failure leaves nothing behind and the next call tries again.
const gl_shared *gl_get_shared() noexcept;
// Compiles and links program `which` with its sampler units set; 0 on
// failure, with the stage and the compiler's or linker's log recorded as the
// last native failure.  Caller holds the GPU lock, with a context current.
GLuint gl_build_program(vesk_gl_program which) noexcept;

// Failures tests force to see how they are reported: a context version no
// driver has for the next attaches, or a line every later shader stage
// refuses to compile.
enum gl_fault { GL_FAULT_NONE, GL_FAULT_CONTEXT, GL_FAULT_SHADER };
void gl_set_fault(gl_fault fault) noexcept;
gl_fault gl_current_fault() noexcept;

// Binds `framebuffer` for drawing with the shared blend rule (colour
// src*srcA + dst*(1-srcA), alpha src + dst*(1-srcA)), a viewport at (x, y)
// of width x height, and clears it to `clear` premultiplied by its alpha.
// With `scissor` (x, y, width, height in window coordinates) the clear and
// every draw until the next pass touch only that box.  Caller holds the GPU
// lock.
void gl_setup_pass(GLuint framebuffer, int32_t x, int32_t y, int32_t width,
                   int32_t height, const vesk_clear_color *clear,
                   const int32_t *scissor = nullptr) noexcept;

// Where a window surface's drawing goes.  The drawable follows its window,
// so nothing is ever resized: the drawable's height is learnt (a window-system
// round trip) only when the asked size changes or after a resize forgot it,
// and the viewport keeps the asked width x height at the top-left corner.
struct gl_view {
  int32_t width, height;   // the size asked when drawable_height was learnt
  int32_t drawable_height; // 0: learn it at the next render
};

// Makes `view` current for width x height on `surface`; false when EGL cannot
// tell the drawable's size.  Caller holds the GPU lock.
bool gl_ensure_view(EGLSurface surface, gl_view *view, int32_t width,
                    int32_t height) noexcept;

// Rows of float4 for programs that read them with texelFetch from a
// samplerBuffer (GL_RGBA32F texture over a buffer).  `capacity` counts rows.
struct gl_rows {
  GLuint buffer;
  GLuint texture;
  uint64_t capacity;
};

constexpr uint64_t VESK_GL_ROW_BYTES = 16;

// The capacity a row buffer must have for `needed` rows: `capacity` itself
// when it is non-zero and enough, else 256 rows for an empty buffer or twice
// the capacity, doubled until it holds `needed`, and never more than `limit`.
// 0 when `needed` is beyond `limit`.
uint64_t gl_row_capacity(uint64_t capacity, uint64_t needed, uint64_t limit) noexcept;

// The most rows one row buffer may hold: GL_MAX_TEXTURE_BUFFER_SIZE, or the
// lower bound a test set with gl_set_row_limit (0 puts GL's own back).
// Caller holds the GPU lock, with a context current.
uint64_t gl_row_limit() noexcept;
void gl_set_row_limit(uint64_t rows) noexcept;

// Grows `rows` to hold `needed` rows (never shrinks it), up to the row
// limit; false when the GPU cannot, with the old buffer kept when even the
// size was impossible and released when making the new one failed.  Caller
// holds the GPU lock.
bool gl_ensure_rows(gl_rows *rows, uint64_t needed) noexcept;

// Replaces the first `count` rows with `data` (count x 16 bytes), dropping the
// old contents so the GPU never waits on a draw still reading them.  False
// when `count` is beyond the capacity.  Caller holds the GPU lock.
bool gl_upload_rows(gl_rows *rows, const void *data, uint64_t count) noexcept;

void gl_release_rows(gl_rows *rows) noexcept;

// Off-screen RGBA8 target for read-back.  The framebuffer belongs to the
// context that made it, so a grab is used on its owner's render thread only.
struct gl_grab {
  GLuint framebuffer;
  GLuint texture;
  int32_t width, height; // 0 by 0 while empty
};

// Makes `grab` a width x height target, reusing it when the size is the same.
// Caller holds the GPU lock.
bool gl_grab_ensure(gl_grab *grab, int32_t width, int32_t height) noexcept;

// Reads the target into `out`: width x height x 4 bytes, RGBA, rows top to
// bottom, nothing written past the end.  Caller holds the GPU lock.
bool gl_grab_readback(const gl_grab *grab, int32_t width, int32_t height,
                      uint8_t *out) noexcept;

void gl_grab_release(gl_grab *grab) noexcept;

// The pixel pipeline's per-surface object.  It is made and drawn with on one
// render thread, whose context alone knows its vertex array and the grab's
// framebuffer; uploads come from any thread.  Every field is guarded by the
// GPU lock.
struct vesk_gpu_px {
  const gl_shared *shared;
  EGLContext context;
  EGLSurface surface; // the window surface, not owned; none for off-screen only
  GLuint vao;         // core profile draws need one, even with no attributes
  GLuint texture;     // the uploaded image, straight-alpha RGBA8
  int32_t tex_width, tex_height;
  // An upload the texture does not hold yet waits in `image` until a GL draw
  // needs it: one made on a thread without the object's context, which
  // alone may fill the texture, and, with a window whose host can put
  // B, G, R, X images (`direct`), any opaque one, kept in that order so an
  // image of exactly the surface's size is put to the window as it is,
  // without llvmpipe.
  vesk_gpu_window direct; // put_bgrx null: no such window
  // Owned, from direct.put_buffer (null when none), filled in turn so that
  // an upload need not wait for the server to finish reading the last put.
  vesk_gpu_segment *segments[2];
  int32_t next_segment; // the one the next upload fills
  vesk_gpu_segment *segment; // the one `kept` is in, else null
  uint8_t *image;    // owned room for the image when `kept` is not the window's
  size_t image_size; // bytes allocated
  const uint8_t *kept; // image_width x image_height pixels in image_format:
                       // `image`, or the room in `segment`
  int32_t image_width, image_height;
  GLenum image_format; // GL_BGRA or GL_RGBA
  bool image_opaque;   // `image` holds the last upload as B, G, R, A, every alpha 255
  bool texture_stale;  // the texture is older than `image`
  gl_view view;
  gl_grab grab;
};

// One held-back shape draw of a window frame.
struct gl_shape_draw {
  int32_t first, count, width, height;
  float scale;
};
constexpr int32_t k_gl_max_shape_draws = 64;

// What a window frame made only of shape draws drew, so that the next one
// can redraw just the rectangle row patches changed over the back buffer,
// which the window surface keeps (EGL_BUFFER_PRESERVED).
struct gl_kept_frame {
  gl_shape_draw draws[k_gl_max_shape_draws];
  int32_t draw_count;
  int32_t width, height, y;
  int32_t drawable_width, drawable_height; // as EGL reports them
  vesk_clear_color clear;
};

// The 2D pipeline's per-surface object (vesk_gl_2d.cpp).  Made and used on
// one render thread, like the pixel pipeline's.  The CPU copies of the rows
// change outside frames; begin_frame mirrors them into the row buffers when
// their version moved.  From a successful begin to its end the object holds
// the GPU lock.
struct vesk_gpu_2d {
  const gl_shared *shared;
  EGLContext context;
  EGLSurface surface; // the window surface, not owned; none for off-screen only
  GLuint vao;
  gl_view view;
  GLuint font_texture;  // R8, 760 x 8
  GLuint atlas_texture; // RGBA8, 2048 x 2048; 0 until the first upload
  GLuint image_textures[k_gpu_2d_image_slots];
  float *rows;
  int32_t row_count, row_capacity;
  uint64_t rows_version, rows_uploaded;
  gl_rows row_buffer;
  // Rows [resident_first, resident_first + resident_count) of `rows` are
  // what row_buffer holds: all of them when they fit in one buffer, else
  // the pass drawn last, each draw bringing in the rows it needs.
  int32_t resident_first, resident_count;
  float *group_rows;
  int32_t group_row_count, group_row_capacity;
  uint64_t groups_version, groups_uploaded;
  gl_rows group_buffer;
  uint8_t groups_current; // group_buffer holds group_rows as they are
  gl_rows label_buffer;
  gl_grab grab;
  uint8_t in_frame;
  uint8_t grabbing;
  uint8_t software; // a software rasteriser draws: circle marks go apart
  float point_limit; // the largest point size, in device pixels
  // Partial redraws of window frames.  `deferring`: this frame's pass is
  // not set up yet and its shape draws wait in `frame`.  `kept_valid`: the
  // back buffer holds `kept`.  Row patches since then grow `damage`
  // (logical x0, y0, x1, y1; empty while x0 > x1); any other change sets
  // `damage_all`.  A resize draws two whole frames: the drawable takes the
  // window's new size only with the first one's swap.
  uint8_t preserved;
  uint8_t deferring;
  uint8_t kept_valid;
  uint8_t damage_all;
  uint8_t full_frames; // window frames still drawn whole after a resize
  float damage[4];
  gl_kept_frame frame, kept;
};
