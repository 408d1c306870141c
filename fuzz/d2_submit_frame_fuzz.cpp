// Fuzzes "submit-frame": the meta stream is submitted twice over one state
// (the second replacing the first), with the float pool doubling as the
// shape vector, then committed over and destroyed.

#include "d2_fuzz_input.h"
#include "providers/vesk_d2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  d2_fuzz_input in = d2_fuzz_split(data, size);
  d2_state *s = d2_state_new(nullptr, nullptr);
  if (s == nullptr)
    return 0;
  vesk_val args[4] = {d2_fuzz_floats(in.floats), d2_fuzz_bytes(in.ops),
                      d2_fuzz_floats(in.floats), d2_fuzz_bytes(in.strings)};
  char error[VESK_CALL_ERROR_SIZE];
  vesk_val result = {};
  d2_call(s, "submit-frame", args, 4, &result, error, sizeof error);
  args[0] = {};
  d2_call(s, "submit-frame", args, 4, &result, error, sizeof error);
  d2_call(s, "commit", nullptr, 0, &result, error, sizeof error);
  d2_destroy(s);
  return 0;
}
