// SPDX-License-Identifier: GPL-3.0-or-later
// Each surface's event ring and the event channel that wakes Lisp.  Input
// and custom events may be queued from any thread; polling and setting the
// channel happen on the Emacs main thread.
#pragma once

#include "module/vesk_surface.h"

#define VESK_POLL_MAX 64

// vesk_surface_push_event, vesk_surface_emit_custom,
// vesk_surface_pop_events and vesk_queued_event_free are in vesk_abi.h.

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
