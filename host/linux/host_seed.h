// The seed of a saver started without --seed: copies started in the same
// second (one per monitor) must still differ, so the time is mixed with
// what tells the copies apart.
#pragma once

#include <cstdint>
#include <optional>

std::uint32_t MixedSeed(std::uint64_t seconds, std::uint64_t processId, std::uint64_t windowId);

// MixedSeed of the calendar time, this process and the given window (0 when
// the host makes its own).
std::uint32_t HostSeed(std::uint64_t windowId);

// The scene's seed: the one given with --seed, else HostSeed(windowId).
std::uint32_t SaverSeed(const std::optional<std::uint32_t>& given, std::uint64_t windowId);
