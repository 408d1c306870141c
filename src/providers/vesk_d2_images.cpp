// Image slices of the "vesk-2d" frame.  Images keep their place in the draw
// order (after a slice's shapes, before its labels) and their records in the
// frame arrays; this build has no image cache behind them yet, so an image
// slice draws nothing.  Render thread only.
#include "providers/vesk_d2.h"

void d2_draw_images_slice(d2_state *, int32_t, int32_t, float, d2_image *, int32_t,
                          int32_t, bool) noexcept {}

void d2_image_cache_free(d2_state *) noexcept {}
