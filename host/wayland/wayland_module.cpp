// The Wayland module's only exported functions; everything else in it is
// its own copy of the host, hidden from the program that opens it.
#include "host/wayland/wayland_host.h"
#include "host/wayland/wayland_module.h"
#include "host/wayland/wayland_outputs.h"

extern "C" __attribute__((visibility("default"))) int kevalo3d_run_wayland(
    const CommandLine& line, bool required, std::string& notReached) {
  wl_display* display = ConnectWaylandCompositor(required);
  if (display == nullptr) {
    notReached = WaylandNotReached();
    return kWaylandNotReached;
  }
  return RunWayland(line, display);
}

extern "C" __attribute__((visibility("default"))) const char* kevalo3d_wayland_build() {
  static const std::string build = WaylandModuleBuild();
  return build.c_str();
}
