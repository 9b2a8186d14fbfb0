// The scene random source: one generator with the Windows C runtime's
// rand/srand sequence, used on every platform so that one seed gives the
// same scene everywhere. Every draw is an integer from 0 to 32767.
#pragma once

#include <cstdint>

constexpr int kSceneRandomMax = 32767;

// Restarts the sequence. Before the first call the generator behaves as if
// seeded with 1.
void SceneRandomSeed(std::uint32_t seed);

// Takes the next draw, 0 to kSceneRandomMax.
int SceneRandomDraw();

// The generator's whole state: seeding with it resumes the sequence from
// here, which lets a check replay the draws of one frame.
std::uint32_t SceneRandomState();
