// Choosing and adopting the window the X11 host draws on: a window of our
// own, a child of our own in a window someone names, or the root itself.
#pragma once

// Before the X headers: its RunMode::Window would otherwise shadow theirs.
#include "host/linux/command_line.h"
#include "host/linux/input_rules.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string>

struct X11Host {
  Display* display = nullptr;
  int screen = 0;
  Window target = 0;    // the window we draw for: given, root, or our own
  Window drawable = 0;  // where GL draws: our child, or the root
  bool ownTarget = false;
  bool ownDrawable = false;
  // Our drawable's swap copies the back buffer out and leaves it as it was.
  bool swapCopies = false;
  Colormap colormap = 0;
  GLXContext context = nullptr;
  Atom deleteWindow = 0;
  int width = 0;  // the drawable's, within kMaxSurfaceSide
  int height = 0;
  bool resized = false;      // since the frame loop last heard
  bool exposed = false;      // our drawable lost what it showed, since the loop last heard
  bool quitKeys = false;     // a window of our own: q, Escape, Ctrl-C
  bool quitOnInput = false;  // fullscreen: any key, click or movement
  PointerRest pointer;
};

// Which window the command line asks for and how big it is, with no GLX
// call yet (the driver must not load before the thread budget is set).
// Returns 0, or the exit status after printing why not.
int FindTarget(X11Host& host, const CommandLine& line);

// Makes the window GL draws on, with a visual of our choosing (8-bit RGB,
// double-buffered, no depth or stencil buffer) except on a bare root, whose
// buffers are the root's. A drawable of our own reports its exposures. Returns the visual (the
// caller frees it), or nullptr after printing why not.
XVisualInfo* MakeDrawable(X11Host& host, const CommandLine& line);

// A new size of the target: our child follows it, up to the driver's cap
// a side. True when the drawable's size changed, for the scene to follow.
bool ResizeDrawable(X11Host& host, int width, int height);

// Destroys what we made; `targetGone` when the given window went away
// (our child went with it).
void CloseWindows(X11Host& host, bool targetGone);

std::string WindowText(Window window);

// Whether the screen's GLX lists the extension `name`.
bool HasGlxExtension(Display* display, int screen, const std::string& name);
