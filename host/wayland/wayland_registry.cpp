#include "host/wayland/wayland_registry.h"

#include <algorithm>
#include <cstring>

namespace {

void OnOutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                      const char*, int32_t) {}

// An output may announce several modes; those without the current flag are passed over. A later
// mode change overwrites the size while `done` stays true.
void OnOutputMode(void* data, wl_output* output, uint32_t flags, int32_t width, int32_t height,
                  int32_t) {
  WaylandOutput* each = FindOutput(*static_cast<WaylandRegistry*>(data), output);
  if (each != nullptr && (flags & WL_OUTPUT_MODE_CURRENT) != 0) {
    each->width = width;
    each->height = height;
  }
}

void OnOutputDone(void* data, wl_output* output) {
  if (WaylandOutput* each = FindOutput(*static_cast<WaylandRegistry*>(data), output)) {
    each->done = true;
  }
}

void OnOutputScale(void* data, wl_output* output, int32_t factor) {
  if (WaylandOutput* each = FindOutput(*static_cast<WaylandRegistry*>(data), output)) {
    // A factor of 0 or less becomes 1, so the scale can be multiplied or divided by.
    each->scale = std::max(1, factor);
  }
}

void OnOutputName(void* data, wl_output* output, const char* name) {
  if (WaylandOutput* each = FindOutput(*static_cast<WaylandRegistry*>(data), output)) {
    each->connector = name;
  }
}

void OnOutputDescription(void*, wl_output*, const char*) {}

// libwayland aborts on an event whose handler is null, so even the ignored events get one. These
// six are all that wl_output has up to version 4, the highest bound below.
wl_output_listener MakeOutputListener() {
  wl_output_listener listener = {};
  listener.geometry = OnOutputGeometry;
  listener.mode = OnOutputMode;
  listener.done = OnOutputDone;
  listener.scale = OnOutputScale;
  listener.name = OnOutputName;
  listener.description = OnOutputDescription;
  return listener;
}
const wl_output_listener outputListener = MakeOutputListener();

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto& globals = *static_cast<WaylandRegistry*>(data);
  if (std::strcmp(interface, wl_output_interface.name) != 0) {
    if (globals.global != nullptr)
      globals.global(globals.owner, registry, name, interface, version);
    return;
  }
  // Version 2 has the done event that says an output is described; 4 names it.
  if (version < 2) return;
  if (globals.outputs.size() >= kMostOutputsKept && name != globals.wanted) {
    ++globals.outputsNotKept;
    return;
  }
  WaylandOutput output;
  output.name = name;
  output.output = static_cast<wl_output*>(
      wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
  globals.outputs.push_back(output);
  wl_output_add_listener(output.output, &outputListener, &globals);
}

void OnGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto& globals = *static_cast<WaylandRegistry*>(data);
  if (globals.globalRemoved != nullptr) globals.globalRemoved(globals.owner, name);
  auto gone = std::find_if(globals.outputs.begin(), globals.outputs.end(),
                           [name](const WaylandOutput& each) { return each.name == name; });
  if (gone == globals.outputs.end()) return;
  wl_output_destroy(gone->output);
  // Later entries move down one place, so a WaylandOutput pointer kept from before may now show
  // another output.
  globals.outputs.erase(gone);
}

const wl_registry_listener registryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

void ListenToRegistry(WaylandRegistry& registry, wl_display* display) {
  registry.registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry.registry, &registryListener, &registry);
}

// A second call finds no outputs and a null registry, and does nothing.
void StopListeningToRegistry(WaylandRegistry& registry) {
  for (WaylandOutput& each : registry.outputs) wl_output_destroy(each.output);
  registry.outputs.clear();
  if (registry.registry != nullptr) wl_registry_destroy(registry.registry);
  registry.registry = nullptr;
}

// The pointer holds only until an output is added or removed.
WaylandOutput* FindOutput(WaylandRegistry& registry, wl_output* output) {
  for (WaylandOutput& each : registry.outputs) {
    if (each.output == output) return &each;
  }
  return nullptr;
}

WaylandOutput* FindOutputNamed(WaylandRegistry& registry, std::uint32_t name) {
  for (WaylandOutput& each : registry.outputs) {
    if (each.name == name) return &each;
  }
  return nullptr;
}
