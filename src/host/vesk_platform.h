// SPDX-License-Identifier: GPL-3.0-or-later
// Small services the portable code needs from the C runtime, which differ
// between platforms: the event-channel descriptor Emacs hands out belongs
// to the runtime Emacs itself uses, and file paths arrive as UTF-8.
#pragma once

#include <cstdio>

// Write one newline byte to the event channel; the result is not needed.
void vesk_channel_write_byte(int fd) noexcept;
void vesk_channel_close(int fd) noexcept;

// fopen for a UTF-8 path.
std::FILE *vesk_fopen_utf8(const char *path, const char *mode) noexcept;
