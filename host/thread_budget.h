// How many rasterizer threads a software GL driver may wake for each frame.
// Mesa's llvmpipe starts one per core, and a saver that wakes every core
// thirty times a second costs more than it draws; one to three threads draw
// a frame of this scene well inside its period at every screen size up to
// 3840x2160.
#pragma once

// The thread count for a surface of this many pixels.
int RasterizerThreadsFor(long long pixels);

// Sets LP_NUM_THREADS for a surface of this size unless the user has set it.
// Call it before the first GL or GLX call: the driver reads it when it loads.
// Other drivers do not read the variable.
void ChooseRasterizerThreads(int width, int height);
