// SPDX-License-Identifier: GPL-3.0-or-later
// Small Win32 helpers shared by the Windows backend's files (host, text,
// images): UTF-8 to UTF-16 conversion and the C-runtime name rule of the
// event channel.  Nothing outside the Windows backend includes this file.
#pragma once

#include <cstdint>

// A malloc'd NUL-terminated UTF-16 copy of UTF-8 `text`; null for null or
// empty text or invalid UTF-8.  *length (optional) gets the units without
// the terminator.
wchar_t *w32_utf8_to_wide_alloc(const char *text, int32_t *length) noexcept;

// An import named like this means the executable uses the universal C
// runtime: "ucrtbase.dll" or an "api-ms-win-crt-" API set, any case.
bool w32_crt_name_is_universal(const char *name) noexcept;
