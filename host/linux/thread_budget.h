// How many rasterizer threads a software GL driver may wake for each frame.
// Mesa's llvmpipe starts one per core, and a saver that wakes every core
// thirty times a second costs more than it draws; none (the drawing thread
// rasterizes) up to 2560x1600 and one to three beyond draw a frame of this
// scene inside its period at every screen size up to 5120x2880.
#pragma once

// Beyond the sizes measured the driver's own count (one per core) is the
// best there is.
constexpr int kDriversOwnThreads = -1;

// The thread count for a `width` x `height` surface on `cores` usable
// cores (0: unknown): 0 for none, the frame rasterized on the thread that
// draws it; kDriversOwnThreads where that (one a core) is the count. Never
// more than the cores, nor than the surface has rows of the driver's tiles.
// `boxesCleared`: the host keeps its back buffer, so that frames are
// cleared only where they and the frame before draw.
int RasterizerThreadsFor(int width, int height, bool boxesCleared, int cores);

// The cores this process may run on (its CPU affinity), 0 when unknown.
int UsableCores();

// Sets LP_NUM_THREADS for a surface of this size unless the user has set it,
// and leaves it to the driver when the count would reach the cores this
// process may use. Where this process may not start that many threads now
// (a process limit, ulimit -u), the drawing thread rasterizes alone.
// Call it before the first GL or GLX call: the driver reads it when it loads.
// Other drivers do not read the variable.
void ChooseRasterizerThreads(int width, int height, bool boxesCleared = false);

// The rasterizer threads Mesa's software rasterizer starts with the budget
// as it now stands: LP_NUM_THREADS, else one per core this process may use,
// at most its cap of 32 either way.
int DriverRasterizerThreads();

// Whether this process may now start `count` threads at once: tried with
// threads that end as soon as all have started. A user's process limit (ulimit -u) counts
// threads, and the driver does not survive it: short of the threads it asked
// for, it waits for ever on those that never started.
bool CanStartThreads(int count);
