// The compositor's globals as every Wayland client of ours keeps them: one
// registry listener, which keeps the outputs itself (bound as they are
// announced, described by their events, dropped as they go) and hands every
// other global to its owner.
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WaylandOutput {
  wl_output* output = nullptr;
  std::uint32_t name = 0;  // the registry's, the same for every client
  std::string connector;   // "HEADLESS-1", from wl_output 4, else empty
  int scale = 1;
  int width = 0;  // the current mode, in pixels
  int height = 0;
  bool done = false;     // described in full: its mode and scale are all in
  bool entered = false;  // a window's surface is on it
  bool covered = false;  // the session saver has given it a drawing process
};

// Outputs kept at once, however many the compositor announces: four times
// what the session saver draws on, so that one it has not covered can take
// over from one that goes.
constexpr std::size_t kMostOutputsKept = 64;

struct WaylandRegistry {
  wl_registry* registry = nullptr;
  std::vector<WaylandOutput> outputs;  // kMostOutputsKept at most, and `wanted`
  std::uint32_t wanted = 0;            // an output kept past the cap: the one drawn on
  std::size_t outputsNotKept = 0;      // announced past the cap, ever
  void* owner = nullptr;
  // Every global that is not an output, as it is announced.
  void (*global)(void* owner, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version) = nullptr;
  // A global gone, before the output of that name (if it is one) is
  // dropped; nullptr when the owner needs no word of it.
  void (*globalRemoved)(void* owner, std::uint32_t name) = nullptr;
};

// Starts listening; the globals arrive with the next roundtrip, what the
// outputs announce with the one after. `registry` must stay where it is.
void ListenToRegistry(WaylandRegistry& registry, wl_display* display);

// Releases the outputs and the registry.
void StopListeningToRegistry(WaylandRegistry& registry);

WaylandOutput* FindOutput(WaylandRegistry& registry, wl_output* output);
WaylandOutput* FindOutputNamed(WaylandRegistry& registry, std::uint32_t name);
