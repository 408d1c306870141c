// Fuzzes "scene-apply": the stream is applied to a fresh state, then again
// after the state is made to look drawn, so that the patch paths run too.

#include <cstdlib>

#include "d2_fuzz_input.h"
#include "providers/vesk_d2.h"

namespace {

// What a renderer leaves after building the scene: every item has a row.
void pretend_drawn(d2_state *s) {
  for (uint32_t i = 0; i < s->item_capacity; i++)
    if (s->items[i].used != 0)
      s->items[i].row = static_cast<int32_t>(i);
  s->scene_built = 1;
  s->drawn_revision = s->scene_revision;
  s->built_structure_revision = s->structure_revision;
  s->built_group_revision = s->group_revision;
  s->built_patch_revision = s->patch_revision;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  d2_fuzz_input in = d2_fuzz_split(data, size);
  d2_state *s = d2_state_new(nullptr, nullptr);
  if (s == nullptr)
    return 0;
  vesk_val args[3] = {d2_fuzz_bytes(in.ops), d2_fuzz_floats(in.floats), d2_fuzz_bytes(in.strings)};
  char error[VESK_CALL_ERROR_SIZE];
  vesk_val result = {};
  d2_call(s, "scene-apply", args, 3, &result, error, sizeof error);
  pretend_drawn(s);
  d2_call(s, "scene-apply", args, 3, &result, error, sizeof error);
  d2_call(s, "scene-stats", nullptr, 0, &result, error, sizeof error);
  if (result.owned != 0)
    std::free(result.u.ptr);
  d2_needs_redraw(s);
  d2_destroy(s);
  return 0;
}
