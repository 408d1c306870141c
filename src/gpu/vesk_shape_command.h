// SPDX-License-Identifier: GPL-3.0-or-later
// The shape command: 32 floats that the byte streams, the Lisp builders, the
// damage bounds and both shape programs read.  Its kind codes and slot
// offsets are named here once; the values are part of the stream format and
// of the Lisp API, so they never change.  k_shape_names feeds the prelude of
// #defines that the GLSL and HLSL texts start with (vesk_shape_shader.h).
// Constants only: usable from any thread.
//
// Adding a shape kind:
//  1. add its code to d2_shape_kind and to k_shape_names, and say here which
//     slots it reads (reuse the named ones where the meaning fits);
//  2. give it a bounds case and a distance case in k_shape_shader_common
//     (vesk_shape_shader.h), which both backends compile;
//  3. give it a case in add_row_damage (vesk_gl_2d.cpp) and in the CPU model
//     tests/unit/gpu/gl_2d_reference.h, and shading cases in
//     tests/unit/gpu/gpu_2d_cases.h, which the GL and Direct3D tests share;
//  4. add it to vesk-2d--kinds (new slot names to vesk-2d--slot-offsets)
//     and a builder in lisp/vesk-2d.el; tests/lisp/vesk-2d-shape-names-test.el
//     checks that Lisp's codes and offsets match these.
// A kind that only the renderer writes (d2_built_kind) skips step 4 and
// gets its case in built_bounds and built_color instead of step 2.
#pragma once

#include <cstdint>

// Slot 0 of a command.  Codes are whole numbers stored as floats.
enum d2_shape_kind : int32_t {
  D2_SHAPE_BACKGROUND = 0, // fill colour clears the surface
  D2_SHAPE_RECT = 1,
  D2_SHAPE_ROUNDED_RECT = 2, // corner radius in D2_SLOT_DETAIL
  D2_SHAPE_CIRCLE = 3,       // centre at x, y; D2_SLOT_RADIUS
  D2_SHAPE_LINE = 4,         // points 0 and 1, stroked
  D2_SHAPE_CUBIC = 5,        // points 0 to 3, stroked
  D2_SHAPE_TRIANGLE = 6,     // points 0 to 2
  D2_SHAPE_ARC = 7,          // centre, radii, start angle and sweep
  D2_SHAPE_GLYPH = 8,        // the 8x8 character in D2_SLOT_DETAIL over x, y, w, h
  D2_SHAPE_SHADOW = 9,       // a blurred rectangle: blur, spread, radius in DETAIL
};

// Kinds that only the frame assembly writes into GPU rows, for marker sets
// and polylines.  A command naming one draws nothing, as any unknown kind:
// the assembly blanks them.  Sizes and widths are screen logical pixels
// unless D2_BUILT_SCALING is set in D2_SLOT_DETAIL.
enum d2_built_kind : int32_t {
  D2_BUILT_MARK = 10,    // centre x, y; size across in D2_SLOT_WIDTH; marker
                         // shape and bits in DETAIL; stroke width in LINE_WIDTH
  D2_BUILT_SEGMENT = 11, // points 0 to 3: previous, start, end, next point;
                         // bits in DETAIL; width in LINE_WIDTH; stroke colour
  D2_BUILT_AREA = 12,    // points 0 to 3: start, end, (end x, baseline),
                         // (start x, baseline); fill colour
};

// Bits of D2_SLOT_DETAIL in built rows; a mark's shape is the low four.
enum d2_built_bit : int32_t {
  D2_BUILT_SCALING = 16, // sizes and widths in group units
  D2_BUILT_PREV = 32,    // a segment whose start the previous one shares
  D2_BUILT_NEXT = 64,    // a segment whose end the next one shares
};

// Marks of a marker set.  The codes are part of the stream format.
enum d2_marker_shape : uint32_t {
  D2_MARKER_CIRCLE = 0,
  D2_MARKER_SQUARE = 1,
  D2_MARKER_DIAMOND = 2,
  D2_MARKER_TRIANGLE = 3, // pointing up
  D2_MARKER_CROSS = 4,    // an x
  D2_MARKER_PLUS = 5,
};

// Slot 11 of a command.
enum d2_gradient_mode : int32_t {
  D2_GRADIENT_NONE = 0,
  D2_GRADIENT_LINEAR = 1, // from (g0, g1) to (g2, g3)
  D2_GRADIENT_RADIAL = 2, // centre (g0, g1), radius g2
};

// Float offsets in a command.  Several names share a slot where kinds read
// it differently; point i of lines, cubics and triangles is at
// D2_SLOT_POINTS + 2 i.
enum d2_shape_slot : int32_t {
  D2_SLOT_KIND = 0,
  D2_SLOT_X = 1,
  D2_SLOT_Y = 2,
  D2_SLOT_WIDTH = 3,
  D2_SLOT_HEIGHT = 4,
  D2_SLOT_POINTS = 1,
  D2_SLOT_RADIUS = 3,       // circles and arcs (outer)
  D2_SLOT_INNER_RADIUS = 4, // arcs
  D2_SLOT_START_ANGLE = 5,  // arcs, radians
  D2_SLOT_SWEEP = 6,        // arcs, radians
  D2_SLOT_BLUR = 5,         // shadows
  D2_SLOT_SPREAD = 6,       // shadows
  D2_SLOT_DETAIL = 9,       // corner radius or character code
  D2_SLOT_LINE_WIDTH = 10,
  D2_SLOT_GRADIENT = 11, // a d2_gradient_mode
  D2_SLOT_FILL = 12,     // 4 floats, straight alpha
  D2_SLOT_STROKE = 16,   // 4 floats
  D2_SLOT_CLIP = 20,     // x, y, width, height; none unless both sizes > 0
  D2_SLOT_GRADIENT_GEOMETRY = 24, // 4 floats
  D2_SLOT_GRADIENT_END = 28,      // 4 floats: the colour at t = 1
  D2_SHAPE_COMMAND_FLOATS = 32,
  D2_SLOT_GROUP = 32, // in a GPU row only: the group slot
};

struct d2_shape_name {
  const char *name;
  int32_t value;
};

// Every name above, for the shader prelude and the name checks.
inline constexpr d2_shape_name k_shape_names[] = {
    {"D2_SHAPE_BACKGROUND", D2_SHAPE_BACKGROUND},
    {"D2_SHAPE_RECT", D2_SHAPE_RECT},
    {"D2_SHAPE_ROUNDED_RECT", D2_SHAPE_ROUNDED_RECT},
    {"D2_SHAPE_CIRCLE", D2_SHAPE_CIRCLE},
    {"D2_SHAPE_LINE", D2_SHAPE_LINE},
    {"D2_SHAPE_CUBIC", D2_SHAPE_CUBIC},
    {"D2_SHAPE_TRIANGLE", D2_SHAPE_TRIANGLE},
    {"D2_SHAPE_ARC", D2_SHAPE_ARC},
    {"D2_SHAPE_GLYPH", D2_SHAPE_GLYPH},
    {"D2_SHAPE_SHADOW", D2_SHAPE_SHADOW},
    {"D2_BUILT_MARK", D2_BUILT_MARK},
    {"D2_BUILT_SEGMENT", D2_BUILT_SEGMENT},
    {"D2_BUILT_AREA", D2_BUILT_AREA},
    {"D2_BUILT_SCALING", D2_BUILT_SCALING},
    {"D2_BUILT_PREV", D2_BUILT_PREV},
    {"D2_BUILT_NEXT", D2_BUILT_NEXT},
    {"D2_MARKER_CIRCLE", D2_MARKER_CIRCLE},
    {"D2_MARKER_SQUARE", D2_MARKER_SQUARE},
    {"D2_MARKER_DIAMOND", D2_MARKER_DIAMOND},
    {"D2_MARKER_TRIANGLE", D2_MARKER_TRIANGLE},
    {"D2_MARKER_CROSS", D2_MARKER_CROSS},
    {"D2_MARKER_PLUS", D2_MARKER_PLUS},
    {"D2_GRADIENT_NONE", D2_GRADIENT_NONE},
    {"D2_GRADIENT_LINEAR", D2_GRADIENT_LINEAR},
    {"D2_GRADIENT_RADIAL", D2_GRADIENT_RADIAL},
    {"D2_SLOT_KIND", D2_SLOT_KIND},
    {"D2_SLOT_X", D2_SLOT_X},
    {"D2_SLOT_Y", D2_SLOT_Y},
    {"D2_SLOT_WIDTH", D2_SLOT_WIDTH},
    {"D2_SLOT_HEIGHT", D2_SLOT_HEIGHT},
    {"D2_SLOT_POINTS", D2_SLOT_POINTS},
    {"D2_SLOT_RADIUS", D2_SLOT_RADIUS},
    {"D2_SLOT_INNER_RADIUS", D2_SLOT_INNER_RADIUS},
    {"D2_SLOT_START_ANGLE", D2_SLOT_START_ANGLE},
    {"D2_SLOT_SWEEP", D2_SLOT_SWEEP},
    {"D2_SLOT_BLUR", D2_SLOT_BLUR},
    {"D2_SLOT_SPREAD", D2_SLOT_SPREAD},
    {"D2_SLOT_DETAIL", D2_SLOT_DETAIL},
    {"D2_SLOT_LINE_WIDTH", D2_SLOT_LINE_WIDTH},
    {"D2_SLOT_GRADIENT", D2_SLOT_GRADIENT},
    {"D2_SLOT_FILL", D2_SLOT_FILL},
    {"D2_SLOT_STROKE", D2_SLOT_STROKE},
    {"D2_SLOT_CLIP", D2_SLOT_CLIP},
    {"D2_SLOT_GRADIENT_GEOMETRY", D2_SLOT_GRADIENT_GEOMETRY},
    {"D2_SLOT_GRADIENT_END", D2_SLOT_GRADIENT_END},
    {"D2_SHAPE_COMMAND_FLOATS", D2_SHAPE_COMMAND_FLOATS},
    {"D2_SLOT_GROUP", D2_SLOT_GROUP},
};
