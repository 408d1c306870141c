// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in provider tables, exported by name for modules that link to
// vesk-core directly.
#pragma once

#include "vesk_abi.h"

extern "C" {
VESK_API extern const vesk_provider_vtable vesk_provider_pixels_vtable;
VESK_API extern const vesk_provider_vtable vesk_provider_2d_vtable;
}
