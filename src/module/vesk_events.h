// SPDX-License-Identifier: GPL-3.0-or-later
// Each surface's event ring and the event channel that wakes Lisp.  Input
// and custom events may be queued from any thread; polling and setting the
// channel happen on the Emacs main thread.
#pragma once

#include "module/vesk_surface.h"

#define VESK_POLL_MAX 64

extern "C" {
VESK_API void vesk_surface_push_event(vesk_surface *surface,
                                      const vesk_event *event) noexcept;
VESK_API void vesk_surface_emit_custom(vesk_surface *surface, const char *name,
                                       const vesk_custom_field fields[],
                                       int32_t count) noexcept;
// Move up to `max` events, oldest first, into `out`; the caller owns the
// copied custom payloads.
VESK_API int32_t vesk_surface_pop_events(vesk_surface *surface,
                                         vesk_queued_event *out,
                                         int32_t max) noexcept;
VESK_API void vesk_queued_event_free(vesk_queued_event *slot) noexcept;
}

// Write one byte to the channel unless one is already waiting for a poll.
void vesk_notify_event_channel() noexcept;

// Replace the channel descriptor (-1: none), closing the previous one, and
// re-arm the pending byte.
void vesk_event_channel_set(int fd) noexcept;

// Clear the pending flag: Lisp is polling.
void vesk_event_channel_rearm() noexcept;

// True while Lisp has handed the module a channel.
bool vesk_event_channel_open() noexcept;

// Free the payloads of every event still queued (surface release).
void vesk_events_free_all(vesk_surface *surface) noexcept;
