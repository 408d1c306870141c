// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows text and image backend's shared record: the factories set up
// once (vesk_text_win32.cpp) that text layout and image loading
// (vesk_text_win32_image.cpp) use.  All of it under vesk_media_lock().
// Nothing outside the Windows backend includes this file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "text/vesk_text.h"

struct IDWriteFactory;
struct IDWriteFontCollection;
struct IDWriteTextLayout;
struct ID2D1Factory;
struct IWICImagingFactory;

struct w32_media {
  bool media_ready; // the set-up ran, whatever it found
  HMODULE dwrite_module;
  HMODULE d2d1_module;
  IDWriteFactory *dwrite_factory;
  ID2D1Factory *d2d_factory;
  IWICImagingFactory *wic_factory;
};

// The factories, set up on first call (never again, even after failures).
w32_media *w32_media_ensure_locked() noexcept;
// A font-stack entry's family: monospace and sans-serif aliases become the
// system's families; empty for an empty name.
void w32_resolve_font_entry(const char *name, wchar_t out[VESK_FONT_NAME_SIZE]) noexcept;
bool w32_family_exists(IDWriteFontCollection *collection, const wchar_t *name) noexcept;
// One unwrapped line of `text` with the stack's primary family, and its
// secondary family on East Asian runs; null without DirectWrite.
IDWriteTextLayout *w32_create_layout_locked(const char *text, float size,
                                            const char *font_stack, int32_t flags) noexcept;
