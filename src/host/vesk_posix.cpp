// SPDX-License-Identifier: GPL-3.0-or-later
// C-runtime services on POSIX systems: Emacs and the module share one C
// library, and paths are byte strings, so the plain calls serve.

#include <malloc.h>
#include <unistd.h>

#include "host/vesk_platform.h"

void vesk_channel_write_byte(int fd) noexcept {
  const char newline = '\n';
  // A failed write is ignored: the pending flag stays set until Lisp polls.
  [[maybe_unused]] ssize_t n = write(fd, &newline, 1);
}

void vesk_channel_close(int fd) noexcept { close(fd); }

std::FILE *vesk_fopen_utf8(const char *path, const char *mode) noexcept {
  return std::fopen(path, mode);
}

void vesk_release_free_memory() noexcept { malloc_trim(0); }
