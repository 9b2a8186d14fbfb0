/*
 * Marks a build by its version text and the size of CommandLine, and treats an empty
 * WAYLAND_DISPLAY like an unset one.
 */
#include <cstdlib>

#include "host/wayland/wayland_module.h"
#include "version.h"

std::string WaylandModuleBuild() {
  return std::string(KEVALO_VERSION_TEXT) + " " + std::to_string(sizeof(CommandLine));
}

bool WaylandCompositorNamed() {
  const char* named = std::getenv("WAYLAND_DISPLAY");
  return named != nullptr && *named != '\0';
}

std::string WaylandNotNamed() { return "a Wayland compositor (WAYLAND_DISPLAY is not set)"; }
