// SPDX-License-Identifier: GPL-3.0-or-later
// What every GL pipeline shares: the GLSL programs and the sampler, built once
// per process on the first render thread that asks, and the small GL steps
// (pass set-up, window view, row buffers, read-back) the pipelines are made
// of.  Every step but gl_get_shared expects the caller to hold the GPU lock
// and to have its own context current; nothing here owns a context.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/vesk_failure.h"
#include "gpu/vesk_gl.h"

namespace {

// One text per program holding both stages; each stage is compiled with
// VESK_VERTEX or VESK_FRAGMENT defined and its entry role renamed to main.
//
// px: a strip of four vertices and no vertex buffer covers the target;
// vertex i sits at x = bit 0 ? +1 : -1, y = bit 1 ? +1 : -1, and (0, 0) of
// the image is the top-left corner.  The straight-alpha texel is the output.
const char k_glsl_px[] =
    "#ifdef VESK_VERTEX\n"
    "out vec2 v_uv;\n"
    "void px_vs() {\n"
    "  float x = (gl_VertexID & 1) != 0 ? 1.0 : -1.0;\n"
    "  float y = (gl_VertexID & 2) != 0 ? 1.0 : -1.0;\n"
    "  gl_Position = vec4(x, y, 0.0, 1.0);\n"
    "  v_uv = vec2(0.5 * x + 0.5, 0.5 - 0.5 * y);\n"
    "}\n"
    "#else\n"
    "in vec2 v_uv;\n"
    "uniform sampler2D u_image;\n"
    "out vec4 o_color;\n"
    "void px_fs() { o_color = texture(u_image, v_uv); }\n"
    "#endif\n";

constexpr int k_max_program_textures = 4;

struct gl_program_source {
  const char *text;
  const char *defines; // put before the text in both stages
  const char *vertex_entry;
  const char *fragment_entry;
  // Sampler uniforms bound to texture units 0, 1, ... in this order.
  const char *textures[k_max_program_textures];
};

// Indexed by vesk_gl_program.
const gl_program_source k_programs[VESK_GL_PROGRAM_COUNT] = {
    {k_glsl_px, "", "px_vs", "px_fs", {"u_image"}},
    {k_glsl_d2, "", "d2_vs", "d2_fs", {"u_cmds", "u_groups", "u_font"}},
    {k_glsl_d2, "#define VESK_D2_SIMPLE 1\n", "d2_vs", "d2_fs", {"u_cmds", "u_groups", "u_font"}},
    {k_glsl_d2, "#define VESK_D2_APART 1\n", "d2_vs", "d2_fs", {"u_cmds", "u_groups", "u_font"}},
    {k_glsl_d2, "#define VESK_D2_SIMPLE 1\n#define VESK_D2_APART 1\n", "d2_vs", "d2_fs",
     {"u_cmds", "u_groups", "u_font"}},
    {k_glsl_d2, "#define VESK_D2_BUILT 1\n", "d2_vs", "d2_fs", {"u_cmds", "u_groups", "u_font"}},
    {k_glsl_circles, "", "circles_vs", "circles_fs", {"u_cmds", "u_groups"}},
    {k_glsl_circles, "#define VESK_D2_POINTS 1\n", "circles_vs", "circles_fs", {"u_cmds", "u_groups"}},
    {k_glsl_img, "", "img_vs", "img_fs", {"u_tex"}},
    {k_glsl_lbl, "", "lbl_vs", "lbl_fs", {"u_lcmds", "u_tex"}},
};

// g_shared_mu guards building g_shared; g_ready is set under it once the
// record is complete and never cleared.  It is taken before the GPU lock.
std::mutex g_shared_mu;
gl_shared g_shared;
bool g_ready;

// A row limit below GL's, set by tests; 0 for none.
std::atomic<uint64_t> g_row_limit{0};

// How much of a compiler or linker log a failure keeps.
constexpr GLsizei k_log_size = 600;

// Indexed by vesk_gl_program, for failure messages.
const char *const k_program_names[VESK_GL_PROGRAM_COUNT] = {
    "pixel", "shape", "simple shape", "scaled-apart shape", "simple scaled-apart shape",
    "marker and polyline", "circle mark", "circle point", "image", "label"};

// Records why `which` did not build, with the shader's or program's log.
void note_build_failure(vesk_gl_program which, const char *step, GLuint object,
                        bool shader) noexcept {
  char log[k_log_size] = "";
  if (shader)
    glGetShaderInfoLog(object, sizeof log, nullptr, log);
  else
    glGetProgramInfoLog(object, sizeof log, nullptr, log);
  for (size_t n = strlen(log); n > 0 && (log[n - 1] == '\n' || log[n - 1] == ' '); n--)
    log[n - 1] = '\0';
  vesk_failure_note("The %s program's %s failed: %s", k_program_names[which], step,
                    log[0] != '\0' ? log : "no log");
}

GLuint compile_stage(GLenum stage, vesk_gl_program which, const char *entry) noexcept {
  const gl_program_source *src = &k_programs[which];
  char rename[80];
  snprintf(rename, sizeof rename, "#define %s main\n", entry);
  const char *parts[] = {
      "#version 330 core\n",
      stage == GL_VERTEX_SHADER ? "#define VESK_VERTEX 1\n"
                                : "#define VESK_FRAGMENT 1\n",
      rename, src->defines,
      gl_current_fault() == GL_FAULT_SHADER ? "#error forced shader failure\n" : "",
      src->text};
  GLuint shader = glCreateShader(stage);
  if (!shader) {
    vesk_failure_note("glCreateShader failed for the %s program", k_program_names[which]);
    return 0;
  }
  glShaderSource(shader, sizeof parts / sizeof parts[0], parts, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    note_build_failure(which,
                       stage == GL_VERTEX_SHADER ? "vertex shader compile"
                                                 : "fragment shader compile",
                       shader, true);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

} // namespace

GLuint gl_build_program(vesk_gl_program which) noexcept {
  const gl_program_source *src = &k_programs[which];
  GLuint vs = compile_stage(GL_VERTEX_SHADER, which, src->vertex_entry);
  GLuint fs = vs ? compile_stage(GL_FRAGMENT_SHADER, which, src->fragment_entry) : 0;
  GLuint program = vs && fs ? glCreateProgram() : 0;
  if (vs && fs && !program)
    vesk_failure_note("glCreateProgram failed for the %s program", k_program_names[which]);
  if (program) {
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDetachShader(program, vs);
    glDetachShader(program, fs);
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (!program)
    return 0;
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    note_build_failure(which, "link", program, false);
    glDeleteProgram(program);
    return 0;
  }
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program);
  for (int unit = 0; unit < k_max_program_textures && src->textures[unit]; unit++)
    glUniform1i(glGetUniformLocation(program, src->textures[unit]), unit);
  glUseProgram(static_cast<GLuint>(previous));
  return program;
}

namespace {

void release_shared(gl_shared *shared) noexcept {
  for (GLuint &program : shared->programs) {
    glDeleteProgram(program);
    program = 0;
  }
  glDeleteSamplers(1, &shared->sampler);
  shared->sampler = 0;
}

// Builds every shared object or none.
bool build_shared(gl_shared *shared) noexcept {
  gl_take_errors();
  glGenSamplers(1, &shared->sampler);
  // One mip level everywhere, so linear within it is the whole filter.
  glSamplerParameteri(shared->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(shared->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(shared->sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(shared->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(shared->sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  bool ok = !gl_take_errors() && shared->sampler != 0;
  if (!ok)
    vesk_failure_note("Cannot make the shared texture sampler");
  for (int i = 0; ok && i < VESK_GL_PROGRAM_COUNT; i++) {
    shared->programs[i] = gl_build_program(static_cast<vesk_gl_program>(i));
    ok = shared->programs[i] != 0;
  }
  if (!ok) {
    release_shared(shared);
    return false;
  }
  // Other contexts of the share group see the objects once this one flushed.
  glFlush();
  return true;
}

} // namespace

bool gl_take_errors() noexcept {
  bool any = false;
  // Bounded: a lost context may keep answering an error.
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; i++)
    any = true;
  return any;
}

const gl_shared *gl_get_shared() noexcept {
  std::lock_guard<std::mutex> creating(g_shared_mu);
  if (g_ready)
    return &g_shared;
  if (!gl_is_current(eglGetCurrentContext()))
    return nullptr;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  g_ready = build_shared(&g_shared);
  return g_ready ? &g_shared : nullptr;
}

void gl_setup_pass(GLuint framebuffer, int32_t x, int32_t y, int32_t width,
                   int32_t height, const vesk_clear_color *clear,
                   const int32_t *scissor) noexcept {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  glViewport(x, y, width, height);
  if (scissor) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                      GL_ONE_MINUS_SRC_ALPHA);
  // Premultiplied, so a transparent clear blended over stays premultiplied.
  glClearColor(clear->r * clear->a, clear->g * clear->a, clear->b * clear->a,
               clear->a);
  glClear(GL_COLOR_BUFFER_BIT);
}

bool gl_ensure_view(EGLSurface surface, gl_view *view, int32_t width,
                    int32_t height) noexcept {
  if (view->drawable_height > 0 && view->width == width && view->height == height)
    return true;
  *view = {};
  EGLint drawable_height = 0;
  if (surface == EGL_NO_SURFACE ||
      !eglQuerySurface(gl_display(), surface, EGL_HEIGHT, &drawable_height) ||
      drawable_height <= 0)
    return false;
  *view = {width, height, drawable_height};
  return true;
}

uint64_t gl_row_capacity(uint64_t capacity, uint64_t needed, uint64_t limit) noexcept {
  if (capacity != 0 && capacity >= needed)
    return capacity;
  if (needed > limit)
    return 0;
  // Doubling stops at the limit, so rows that fit under it always get a
  // buffer.
  uint64_t grown = capacity == 0 ? 256 : capacity;
  if (capacity != 0)
    grown = capacity > limit / 2 ? limit : capacity * 2;
  while (grown < needed)
    grown = grown > limit / 2 ? limit : grown * 2;
  return std::min(grown, limit);
}

uint64_t gl_row_limit() noexcept {
  GLint max_texels = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &max_texels);
  uint64_t limit = max_texels > 0 ? static_cast<uint64_t>(max_texels) : 0;
  uint64_t lowered = g_row_limit.load(std::memory_order_relaxed);
  return lowered != 0 && lowered < limit ? lowered : limit;
}

void gl_set_row_limit(uint64_t rows) noexcept {
  g_row_limit.store(rows, std::memory_order_relaxed);
}

bool gl_ensure_rows(gl_rows *rows, uint64_t needed) noexcept {
  bool whole = rows->buffer && rows->texture;
  if (whole && rows->capacity >= needed)
    return true;
  uint64_t capacity = gl_row_capacity(whole ? rows->capacity : 0, needed, gl_row_limit());
  if (capacity == 0)
    return false;
  gl_release_rows(rows);
  gl_take_errors();
  glGenBuffers(1, &rows->buffer);
  glBindBuffer(GL_TEXTURE_BUFFER, rows->buffer);
  glBufferData(GL_TEXTURE_BUFFER,
               static_cast<GLsizeiptr>(capacity * VESK_GL_ROW_BYTES), nullptr,
               GL_DYNAMIC_DRAW);
  glGenTextures(1, &rows->texture);
  glBindTexture(GL_TEXTURE_BUFFER, rows->texture);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, rows->buffer);
  glBindTexture(GL_TEXTURE_BUFFER, 0);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  if (gl_take_errors() || !rows->buffer || !rows->texture) {
    gl_release_rows(rows);
    return false;
  }
  rows->capacity = capacity;
  return true;
}

bool gl_upload_rows(gl_rows *rows, const void *data, uint64_t count) noexcept {
  if (!rows->buffer || count > rows->capacity || (count && !data))
    return false;
  glBindBuffer(GL_TEXTURE_BUFFER, rows->buffer);
  // A fresh store for every upload: a draw still reading the old one keeps it.
  glBufferData(GL_TEXTURE_BUFFER,
               static_cast<GLsizeiptr>(rows->capacity * VESK_GL_ROW_BYTES),
               nullptr, GL_DYNAMIC_DRAW);
  glBufferSubData(GL_TEXTURE_BUFFER, 0,
                  static_cast<GLsizeiptr>(count * VESK_GL_ROW_BYTES), data);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  return true;
}

void gl_release_rows(gl_rows *rows) noexcept {
  glDeleteTextures(1, &rows->texture);
  glDeleteBuffers(1, &rows->buffer);
  *rows = {};
}

bool gl_grab_ensure(gl_grab *grab, int32_t width, int32_t height) noexcept {
  if (grab->framebuffer && grab->width == width && grab->height == height)
    return true;
  gl_grab_release(grab);
  if (width <= 0 || height <= 0)
    return false;
  gl_take_errors();
  glGenTextures(1, &grab->texture);
  glBindTexture(GL_TEXTURE_2D, grab->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &grab->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, grab->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         grab->texture, 0);
  bool complete =
      glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (gl_take_errors() || !complete) {
    gl_grab_release(grab);
    return false;
  }
  grab->width = width;
  grab->height = height;
  return true;
}

bool gl_grab_readback(const gl_grab *grab, int32_t width, int32_t height,
                      uint8_t *out) noexcept {
  if (!grab->framebuffer || !out || width <= 0 || height <= 0 ||
      width > grab->width || height > grab->height)
    return false;
  gl_take_errors();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, grab->framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (gl_take_errors())
    return false;
  // GL's rows run bottom to top; the caller's run top to bottom.
  size_t stride = static_cast<size_t>(width) * 4;
  for (int32_t top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
    uint8_t *a = out + static_cast<size_t>(top) * stride;
    uint8_t *b = out + static_cast<size_t>(bottom) * stride;
    std::swap_ranges(a, a + stride, b);
  }
  return true;
}

void gl_grab_release(gl_grab *grab) noexcept {
  glDeleteFramebuffers(1, &grab->framebuffer);
  glDeleteTextures(1, &grab->texture);
  *grab = {};
}

void gl_unpack_tight() noexcept {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}
