// Stands in for the core's text measurer, which the fuzz targets never
// reach: they link the "vesk-2d" scene sources without the rest of the core.

#include "core/vesk_dispatch.h"

vesk_text_measurer vesk_core_text_measurer() noexcept { return nullptr; }
