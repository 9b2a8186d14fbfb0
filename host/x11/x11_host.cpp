#include "host/x11/x11_host.h"
#include "host/x11/x11_window.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/linux/frame_loop.h"
#include "host/linux/host_messages.h"
#include "host/linux/process_limits.h"
#include "host/linux/thread_budget.h"
#include "host/x11/x11_input.h"

namespace {

// Written by the X error handler, read by the host between requests.
struct TargetErrors {
  Window target = 0;
  Window drawable = 0;
  bool gone = false;       // BadWindow on either: the window was destroyed
  bool settingUp = false;  // every request now concerns the target
  XErrorEvent fault = {};  // the first other error on the target
  bool faulted = false;
};

TargetErrors targetErrors;

int OnXError(Display*, XErrorEvent* error) {
  const bool onTarget = error->resourceid != 0 && (error->resourceid == targetErrors.target ||
                                                   error->resourceid == targetErrors.drawable);
  if (onTarget && error->error_code == BadWindow) {
    targetErrors.gone = true;
  } else if ((onTarget || targetErrors.settingUp) && !targetErrors.faulted) {
    targetErrors.fault = *error;
    targetErrors.faulted = true;
  }
  return 0;
}

int OnXIOError(Display*) { std::_Exit(Fail("lost the connection to the X display")); }

int FailOnFault(Display* display) {
  char text[128] = "";
  XGetErrorText(display, targetErrors.fault.error_code, text, sizeof text);
  char request[64] = "";
  const std::string major = std::to_string(targetErrors.fault.request_code);
  XGetErrorDatabaseText(display, "XRequest", major.c_str(), major.c_str(), request, sizeof request);
  return Fail("cannot draw on window " + WindowText(targetErrors.target) + ": X error " + text +
              " in request " + request);
}

bool GlxContextIsCurrent() { return glXGetCurrentContext() != nullptr; }

int FailToOpenDisplay(const char* displayName, const std::string& alsoNotReached) {
  const char* named = displayName != nullptr ? displayName : std::getenv("DISPLAY");
  const bool unnamed = named == nullptr || *named == '\0';
  const std::string tried = unnamed ? std::string("cannot open the X display (DISPLAY is not set)")
                                    : std::string("cannot open the X display '") + named + "'";
  // Out of file descriptors, no socket opens: the display is not to blame.
  if (FileDescriptorsExhausted()) {
    return Fail(tried + (alsoNotReached.empty() ? "" : " or reach " + alsoNotReached) +
                LimitCause());
  }
  const std::string noWindow = "or draw without one: --render --out DIR";
  if (alsoNotReached.empty()) {
    return Fail(tried +
                (unnamed ? "; set DISPLAY or --display, "
                         : "; no X server there lets us in: name a running one in "
                           "DISPLAY or --display, ") +
                noWindow);
  }
  return Fail(tried + " or reach " + alsoNotReached +
              "; name a running X server in DISPLAY or a compositor in WAYLAND_DISPLAY, " +
              noWindow);
}

// Opens the display and the window GL draws on, with a current context.
int OpenHost(X11Host& host, const CommandLine& line, const std::string& alsoNotReached) {
  const char* displayName = line.display.empty() ? nullptr : line.display.c_str();
  QuietDriverLoaderUnderLimits();
  host.display = XOpenDisplay(displayName);
  if (host.display == nullptr) return FailToOpenDisplay(displayName, alsoNotReached);
  if (line.synchronous) XSynchronize(host.display, True);
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
  host.screen = DefaultScreen(host.display);
  if (const int status = FindTarget(host, line); status != 0) return status;
  targetErrors.target = host.target;
  // Mesa, whose software rasterizer reads the budget, offers visuals whose
  // swap copies: frames will be cleared by boxes unless the drawable is a
  // bare root or whole frames are asked for.
  ChooseRasterizerThreads(host.width, host.height, host.drawable == 0 && !WholeFramesAsked());

  // The driver's back buffer and the image it is copied through.
  constexpr int kX11FrameCopies = 2;
  if (const std::string tight =
          AddressSpaceShortfall(host.width, host.height, kX11FrameCopies, false);
      !tight.empty())
    return Fail(tight);
  int errorBase = 0;
  int eventBase = 0;
  if (!glXQueryExtension(host.display, &errorBase, &eventBase)) {
    return Fail("the X display '" + std::string(DisplayString(host.display)) +
                "' has no GLX extension, so it cannot draw OpenGL; start the X server with GLX "
                "(Xvfb and Xvnc: +extension GLX), or draw without one: --render --out DIR");
  }
  {
    // The screen's first GLX call to reach the driver loads it; one that
    // does not fit under a memory limit says so in lines of its own, and
    // then our line names the limit.
    const QuietStandardErrorUnderLimits quiet;
    glXQueryExtensionsString(host.display, host.screen);
  }
  targetErrors.settingUp = !host.ownTarget;
  XVisualInfo* visual = MakeDrawable(host, line);
  if (visual == nullptr) return 1;
  targetErrors.drawable = host.drawable;
  XSync(host.display, False);
  if (!targetErrors.faulted && !targetErrors.gone) {
    host.context = glXCreateContext(host.display, visual, nullptr, True);
  }
  XFree(visual);
  const bool current =
      host.context != nullptr && glXMakeCurrent(host.display, host.drawable, host.context);
  XSync(host.display, False);
  targetErrors.settingUp = false;
  if (targetErrors.faulted) return FailOnFault(host.display);
  if (targetErrors.gone) return Fail("window " + WindowText(host.target) + " went away");
  if (!current) {
    return Fail("could not make a GLX rendering context current on the window" + LimitCause());
  }
  // Again with the driver in: the scene's set-up is still to come.
  if (const std::string tight =
          AddressSpaceShortfall(host.width, host.height, kX11FrameCopies, true);
      !tight.empty())
    return Fail(tight);
  return 0;
}

void CloseHost(X11Host& host) {
  if (host.display == nullptr) return;
  if (host.context != nullptr) {
    glXMakeCurrent(host.display, None, nullptr);
    glXDestroyContext(host.display, host.context);
  }
  CloseWindows(host, targetErrors.gone);
  XCloseDisplay(host.display);
  host.display = nullptr;
}

// The X11 host as the frame loop drives it.
struct X11Run {
  X11Host host;
  const CommandLine* line = nullptr;
  std::string alsoNotReached;        // for the message when no display opens
  const char* windowDump = nullptr;  // tests: a folder for what the window shows
  long long presents = 0;
};

// Where the visual's swap copies the back buffer out and leaves it as it
// was, each frame is cleared only where it and the frame before draw and
// is shown whole; with KEVALO3D_DAMAGE_FRAMES=0 every frame is cleared
// whole. Only on a drawable of ours: nobody else draws on our child, while
// a bare root may be painted by anyone.
void ChoosePresent(const X11Run& run, HostCapabilities& found) {
  found.presentKeepsBackBuffer = run.host.ownDrawable && run.host.swapCopies && !WholeFramesAsked();
}

int OpenX11(void* context, HostCapabilities& found) {
  auto& run = *static_cast<X11Run*>(context);
  const int status = OpenHost(run.host, *run.line, run.alsoNotReached);
  found.seedWindowId = run.host.target;
  if (status == 0) ChoosePresent(run, found);
  run.windowDump = std::getenv("KEVALO3D_WINDOW_DUMP");
  found.writesFiles = run.windowDump != nullptr;
  return status;
}

// For tests: what the X server holds in the window after this present, as
// present-NNNNN.ppm in the dump folder, read back over our own connection
// and so after the present reached the server.
void DumpWindow(X11Run& run) {
  const X11Host& host = run.host;
  XImage* image = XGetImage(host.display, host.drawable, 0, 0, static_cast<unsigned>(host.width),
                            static_cast<unsigned>(host.height), AllPlanes, ZPixmap);
  if (image == nullptr) return;
  char name[32];
  std::snprintf(name, sizeof name, "/present-%05lld.ppm", run.presents);
  if (std::FILE* file = std::fopen((std::string(run.windowDump) + name).c_str(), "wb")) {
    std::fprintf(file, "P6\n%d %d\n255\n", host.width, host.height);
    for (int y = 0; y < host.height; ++y) {
      for (int x = 0; x < host.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                      static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, file);
      }
    }
    std::fclose(file);
  }
  XDestroyImage(image);
}

void AfterPresent(X11Run& run) {
  ++run.presents;
  if (run.windowDump != nullptr) DumpWindow(run);
}

// Ends on a quit, the target going away or an X error on it.
HostEvents WaitForX11Events(void* context, std::int64_t deadlineUs) {
  X11Host& host = static_cast<X11Run*>(context)->host;
  HostEvents events;
  EventOutcome outcome = HandleEvents(host);
  if (outcome == EventOutcome::Carry && !targetErrors.gone && !targetErrors.faulted &&
      deadlineUs != kPollOnly) {
    WaitForConnection(ConnectionNumber(host.display), deadlineUs);
    outcome = HandleEvents(host);
  }
  events.end = outcome != EventOutcome::Carry || targetErrors.gone || targetErrors.faulted;
  if (outcome == EventOutcome::Carry && !targetErrors.gone && targetErrors.faulted) {
    events.status = FailOnFault(host.display);
  }
  events.resized = host.resized;
  events.exposed = host.exposed;
  host.resized = false;
  host.exposed = false;
  return events;
}

int PresentX11(void* context) {
  auto& run = *static_cast<X11Run*>(context);
  glXSwapBuffers(run.host.display, run.host.drawable);
  AfterPresent(run);
  return 0;
}

void CloseX11(void* context) { CloseHost(static_cast<X11Run*>(context)->host); }

void X11Size(void* context, int& width, int& height) {
  const X11Host& host = static_cast<X11Run*>(context)->host;
  width = host.width;
  height = host.height;
}

}  // namespace

int RunX11Saver(const CommandLine& line, const std::string& alsoNotReached) {
  static const HostOperations operations = {
      OpenX11,              // open
      WaitForX11Events,     // waitForEvents
      PresentX11,           // present
      nullptr,              // presentBoxes
      CloseX11,             // close
      X11Size,              // size
      nullptr,              // clockUs
      GlxContextIsCurrent,  // contextIsCurrent
      true,                 // windowSystemClient
  };
  X11Run run;
  run.line = &line;
  run.alsoNotReached = alsoNotReached;
  return RunFrameLoop(operations, &run, LoopSettingsFor(line));
}
