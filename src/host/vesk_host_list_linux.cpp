// SPDX-License-Identifier: GPL-3.0-or-later
// The hosts of the Linux build, in the order they are asked whether they
// serve this Emacs's display: Wayland only takes a pure-GTK Emacs whose
// display is a Wayland one, X11 takes the rest.
#include "host/vesk_host_wayland.h"
#include "host/vesk_host_x11.h"

const vesk_host_ops *const vesk_host_table[] = {&vesk_wl_host_ops, &vesk_x11_host_ops};
const int32_t vesk_host_table_count = sizeof vesk_host_table / sizeof vesk_host_table[0];
