// The seat's keyboard and pointer: in a window the quit keys, full screen
// any key, button or pointer move of more than a few pixels.
#pragma once

#include "host/wayland/wayland_window.h"

// Listens to the seat's devices as they come and go.
void ListenToSeat(WaylandHost& host);
void StopListeningToSeat(WaylandHost& host);

// The rules themselves, apart from the protocol: a key by its keysym and
// whether Control is down, and a pointer position on the surface.
void TakeKey(WaylandHost& host, xkb_keysym_t key, bool control);
void TakePointerPosition(WaylandHost& host, double x, double y);
