// SPDX-License-Identifier: GPL-3.0-or-later
// The HLSL program texts of the Direct3D 11 backend
// (vesk_d3d11_win32_programs.cpp), kept free of Direct3D headers so that
// tools on any system can read them.
#pragma once

#include <cstddef>

// One program text and its two entry points.
struct d3d_program_text {
  const char *source;
  size_t length;
  const char *vs_entry;
  const char *ps_entry;
};

extern const d3d_program_text k_hlsl_px;
extern const d3d_program_text k_hlsl_d2;
extern const d3d_program_text k_hlsl_img;
extern const d3d_program_text k_hlsl_lbl;
