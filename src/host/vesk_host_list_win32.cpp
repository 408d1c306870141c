// SPDX-License-Identifier: GPL-3.0-or-later
// The one host of the Windows build.
#include "host/vesk_host_win32.h"

const vesk_host_ops *const vesk_host_table[] = {&vesk_w32_host_ops};
const int32_t vesk_host_table_count = sizeof vesk_host_table / sizeof vesk_host_table[0];
