// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes "scene-apply": the stream is applied to a fresh state that draws,
// a frame is drawn (the rebuild: group chains, layer sums, sorting), then
// the stream is applied again over the drawn scene, so that the patch paths
// run, and drawn again (patches and group refreshes).  Between the calls the
// scene is hit-tested and points are mapped through groups at the input's
// own floats, so that the hit index is built over every scene the stream
// makes and used again after the patches.

#include <cstdlib>

#include "d2_fuzz_input.h"

namespace {

// scene-hit at the first few pairs of floats, and group-point both ways
// with the first float naming the group.
void ask(d2_state *s, const std::vector<float> &f) {
  char error[VESK_CALL_ERROR_SIZE];
  for (size_t i = 0; i + 1 < f.size() && i < 8; i += 2) {
    vesk_val result = {};
    vesk_val point[4] = {d2_fuzz_number(f[i]), d2_fuzz_number(f[i]), d2_fuzz_number(f[i + 1]),
                         d2_fuzz_number(static_cast<float>(i & 2))};
    d2_call(s, "scene-hit", point + 1, 2, &result, error, sizeof error);
    d2_call(s, "group-point", point, 4, &result, error, sizeof error);
    if (result.owned != 0)
      std::free(result.u.ptr);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  d2_fuzz_input in = d2_fuzz_split(data, size);
  d2_state *s = d2_fuzz_drawn_state();
  if (s == nullptr)
    return 0;
  vesk_val args[3] = {d2_fuzz_bytes(in.ops), d2_fuzz_floats(in.floats), d2_fuzz_bytes(in.strings)};
  char error[VESK_CALL_ERROR_SIZE];
  vesk_val result = {};
  d2_call(s, "scene-apply", args, 3, &result, error, sizeof error);
  ask(s, in.floats);
  d2_fuzz_draw(s);
  d2_call(s, "scene-apply", args, 3, &result, error, sizeof error);
  ask(s, in.floats);
  d2_call(s, "scene-stats", nullptr, 0, &result, error, sizeof error);
  if (result.owned != 0)
    std::free(result.u.ptr);
  d2_needs_redraw(s);
  d2_fuzz_draw(s);
  d2_destroy(s);
  return 0;
}
