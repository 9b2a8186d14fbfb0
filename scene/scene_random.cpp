#include "scene/scene_random.h"

namespace {

// Constant-initialised: the tile records are built by a respawn during static
// initialisation, before main, and must find the generator already seeded.
std::uint32_t randomState = 1;

}  // namespace

void SceneRandomSeed(std::uint32_t seed) { randomState = seed; }

int SceneRandomDraw() {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int>((randomState >> 16) & 0x7fffu);
}

std::uint32_t SceneRandomState() { return randomState; }
