// SPDX-License-Identifier: GPL-3.0-or-later
// A pbuffer made current with a render thread's context, standing in for a
// window surface in the GPU tests.  Used on the thread that attached the
// context.
#pragma once

#include "gpu/vesk_gl.h"

// An RGBA8 pbuffer of width x height made current with `gpu`'s context;
// EGL_NO_SURFACE when the device has none.
inline EGLSurface gl_test_drawable(const vesk_gpu_context &gpu, EGLint width,
                                   EGLint height) {
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                           EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                           EGL_ALPHA_SIZE, 8, EGL_NONE};
  EGLConfig configs[64];
  EGLint count = 0;
  if (!eglChooseConfig(gpu.device, wanted, configs, 64, &count))
    return EGL_NO_SURFACE;
  for (EGLint i = 0; i < count; i++) {
    EGLint red = 0;
    eglGetConfigAttrib(gpu.device, configs[i], EGL_RED_SIZE, &red);
    if (red != 8)
      continue;
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface drawable = eglCreatePbufferSurface(gpu.device, configs[i], size);
    if (drawable != EGL_NO_SURFACE &&
        !eglMakeCurrent(gpu.device, drawable, drawable, gpu.context)) {
      eglDestroySurface(gpu.device, drawable);
      return EGL_NO_SURFACE;
    }
    return drawable;
  }
  return EGL_NO_SURFACE;
}

// Leaves `gpu`'s context current without a drawable and destroys `drawable`.
inline bool gl_test_drop_drawable(const vesk_gpu_context &gpu, EGLSurface drawable) {
  bool current = eglMakeCurrent(gpu.device, EGL_NO_SURFACE, EGL_NO_SURFACE, gpu.context);
  eglDestroySurface(gpu.device, drawable);
  return current;
}
