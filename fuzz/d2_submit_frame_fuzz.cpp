// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes "submit-frame": the meta stream is submitted over a state that
// draws, with the float pool doubling as the shape vector, and drawn (list
// frames: kinds, background, labels, images); then submitted again without
// shapes, committed over, and drawn again.

#include "d2_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  d2_fuzz_input in = d2_fuzz_split(data, size);
  d2_state *s = d2_fuzz_drawn_state();
  if (s == nullptr)
    return 0;
  vesk_val args[4] = {d2_fuzz_floats(in.floats), d2_fuzz_bytes(in.ops),
                      d2_fuzz_floats(in.floats), d2_fuzz_bytes(in.strings)};
  char error[VESK_CALL_ERROR_SIZE];
  vesk_val result = {};
  d2_call(s, "submit-frame", args, 4, &result, error, sizeof error);
  d2_fuzz_draw(s);
  args[0] = {};
  d2_call(s, "submit-frame", args, 4, &result, error, sizeof error);
  d2_call(s, "commit", nullptr, 0, &result, error, sizeof error);
  d2_fuzz_draw(s);
  d2_destroy(s);
  return 0;
}
