// SPDX-License-Identifier: GPL-3.0-or-later
// Small services the portable code needs from the C runtime, which differ
// between platforms: the event-channel descriptor Emacs hands out belongs
// to the runtime Emacs itself uses, file paths arrive as UTF-8, and freed
// memory may stay with the allocator.
#pragma once

#include <cstdio>

// Write one newline byte to the event channel; the result is not needed.
void vesk_channel_write_byte(int fd) noexcept;
void vesk_channel_close(int fd) noexcept;

// fopen for a UTF-8 path.
std::FILE *vesk_fopen_utf8(const char *path, const char *mode) noexcept;

// Give the allocator's free memory back to the system.  A torn-down surface
// frees scene tables and frame buffers of many megabytes, which glibc keeps
// for later (its threshold for mapping big blocks on their own rises as
// they are freed), so Emacs would stay as big as after its largest plot.
void vesk_release_free_memory() noexcept;
