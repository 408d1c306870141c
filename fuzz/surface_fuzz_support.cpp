// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the host, the dispatch and the event ring under the surface's upload
// entry: the fuzzed surface has no host and never queues events.

#include "core/vesk_dispatch.h"
#include "host/vesk_host.h"
#include "module/vesk_events.h"

bool vesk_core_in_own_render(const vesk_surface *) noexcept { return false; }
void vesk_events_free_all(vesk_surface *) noexcept {}
void vesk_host_request_redraw(vesk_host *) noexcept {}
void vesk_host_destroy(vesk_host *) noexcept {}
bool vesk_host_get_raw_handle(vesk_host *, vesk_raw_handle *) noexcept { return false; }
bool vesk_host_run_on_gpu(vesk_host *, bool (*)(void *), void *) noexcept { return false; }
void vesk_host_retain(vesk_host *) noexcept {}
void vesk_host_release(vesk_host *) noexcept {}
