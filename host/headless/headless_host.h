// The headless host: drives the scene on an EGL pbuffer with a virtual
// clock, so a run with a given seed is the same every time and everywhere.
#pragma once

#include "host/linux/command_line.h"

// Writes the frames to PNG; returns the process exit status.
int RunHeadlessRender(const CommandLine& line);

// Prints the scene state as JSON lines on standard output; returns the
// process exit status (1 once a line cannot be written).
int RunPrintState(const CommandLine& line);
