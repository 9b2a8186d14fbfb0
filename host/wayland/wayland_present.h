// How the Wayland host hands its frames to the compositor where GL draws in
// software. Mesa's software rasterizer draws into a buffer of its own and,
// on each eglSwapBuffers, copies the whole of it into one of the shared
// memory buffers it keeps for the compositor, leaving the next frame to be
// cleared whole. Here the frame is drawn into a pbuffer, which keeps what it
// holds, and only the boxes that changed are copied into our own wl_shm
// buffers and marked damaged: the loop clears only those boxes too, and the
// compositor repaints only them.
#pragma once

#include "scene/drawn_boxes.h"

struct WaylandHost;

// Draws into a pbuffer of the buffer's size on Mesa's surfaceless platform
// when that is Mesa's software rasterizer and the compositor offers wl_shm;
// false (nothing left open, nothing said) otherwise, and the host then
// draws on an EGL window surface.
bool OpenShmPresent(WaylandHost& host);

// The pbuffer and the shared buffers at the new buffer size; false after
// printing why not.
bool ResizeShmPresent(WaylandHost& host);

// Copies the frame just drawn into a shared buffer the compositor has
// released (all of it, or with `shown` only these boxes and what that
// buffer missed of the frames since it was last shown), attaches it with
// its damage and commits. 0, or 1 after printing why not.
int PresentThroughShm(WaylandHost& host, const DrawnBoxes* shown);

// Destroys the shared buffers.
void CloseShmPresent(WaylandHost& host);

// For tests: what this present hands the compositor, as present-NNNNN.ppm
// in `folder` (`number` from 1). Call it after PresentThroughShm, or before
// eglSwapBuffers on a window surface.
void DumpPresentedFrame(const WaylandHost& host, const char* folder, long long number);
