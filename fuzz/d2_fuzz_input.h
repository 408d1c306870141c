// SPDX-License-Identifier: GPL-3.0-or-later
// How the "vesk-2d" stream fuzzers cut one input into call arguments: three
// 16-bit little-endian lengths (stream bytes, floats, pool bytes), then the
// stream, the floats as raw 32-bit values and the string pool, each cut to
// what the input holds; and a state that draws.  Used by the fuzz targets
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "providers/vesk_d2.h"
#include "vesk_abi.h"

struct d2_fuzz_input {
  std::vector<uint8_t> ops;
  std::vector<float> floats;
  std::vector<uint8_t> strings;
};

inline d2_fuzz_input d2_fuzz_split(const uint8_t *data, size_t size) {
  d2_fuzz_input in;
  if (size < 6)
    return in;
  size_t op_len = data[0] | data[1] << 8, float_count = data[2] | data[3] << 8,
         string_len = data[4] | data[5] << 8;
  data += 6;
  size -= 6;
  op_len = op_len < size ? op_len : size;
  in.ops.assign(data, data + op_len);
  data += op_len;
  size -= op_len;
  float_count = float_count < size / 4 ? float_count : size / 4;
  in.floats.resize(float_count);
  if (float_count > 0)
    std::memcpy(in.floats.data(), data, float_count * 4);
  data += float_count * 4;
  size -= float_count * 4;
  string_len = string_len < size ? string_len : size;
  in.strings.assign(data, data + string_len);
  return in;
}

// Call values over vectors that outlive the call; an empty vector still
// gives a value of its type, with no payload.
inline vesk_val d2_fuzz_bytes(const std::vector<uint8_t> &b) {
  vesk_val v = {VESK_VAL_BYTES, 0, {}, static_cast<int64_t>(b.size())};
  v.u.ptr = const_cast<uint8_t *>(b.data());
  return v;
}

inline vesk_val d2_fuzz_floats(const std::vector<float> &f) {
  vesk_val v = {VESK_VAL_FLOAT_VECTOR, 0, {}, static_cast<int64_t>(f.size())};
  v.u.ptr = const_cast<float *>(f.data());
  return v;
}

inline vesk_val d2_fuzz_number(float f) {
  vesk_val v = {VESK_VAL_FLOAT, 0, {}, 0};
  v.u.number = f;
  return v;
}

// A fresh "vesk-2d" state with a GPU object on the headless device, which
// the fuzzing thread makes on first use (aborting when it cannot: the
// fuzzers must draw).  Null only without memory.
d2_state *d2_fuzz_drawn_state();

// One read-back frame of the state, file images first forgotten so that no
// made-up path is opened.
void d2_fuzz_draw(d2_state *s);
