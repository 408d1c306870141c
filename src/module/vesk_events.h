// SPDX-License-Identifier: GPL-3.0-or-later
// Each surface's event ring and the event channel that wakes Lisp.  Input
// and custom events may be queued from any thread; polling and setting the
// channel happen on the Emacs main thread.
#pragma once

#include "module/vesk_surface.h"

#define VESK_POLL_MAX 64

// vesk_surface_push_event, vesk_surface_emit_custom,
// vesk_surface_pop_events and vesk_queued_event_free are in vesk_abi.h.

// Queue an input event as push_event does, with the name of its key
// symbol (null or empty for none).  Any thread.
void vesk_surface_push_named(vesk_surface *surface, const vesk_event *event,
                             const char *key_name) noexcept;

// As vesk_surface_pop_events, with each slot's extra record too.
int32_t vesk_events_pop(vesk_surface *surface, vesk_queued_event *out,
                        vesk_event_extra *extras, int32_t max) noexcept;

// The host placed the surface at width x height device pixels, `scale`
// device pixels per logical pixel: a resize event when the logical size
// or the scale differs from the last placement's.  Emacs main thread.
void vesk_surface_note_placed(vesk_surface *surface, int32_t width, int32_t height,
                              double scale) noexcept;

// The scale of the last placement; false before the first one.
bool vesk_surface_placed_scale(vesk_surface *surface, double *scale) noexcept;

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
