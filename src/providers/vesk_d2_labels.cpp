// Label slices of the "vesk-2d" frame.  Labels keep their place in the draw
// order (after a slice's shapes and images) and their records in the frame
// arrays; this build has no glyph rasteriser behind them yet, so a label
// slice draws nothing.  Render thread only.
#include "providers/vesk_d2.h"

void d2_draw_labels_slice(d2_state *, int32_t, int32_t, float, d2_label *, int32_t,
                          int32_t, bool) noexcept {}

void d2_label_cache_free(d2_state *) noexcept {}
