#include "host/linux/host_seed.h"

#include <unistd.h>

#include <ctime>

namespace {

// A 64-bit finaliser: every input bit reaches every output bit, so ids that
// differ in one bit give unrelated seeds.
std::uint64_t Scramble(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

}  // namespace

std::uint32_t MixedSeed(std::uint64_t seconds, std::uint64_t processId, std::uint64_t windowId) {
  const std::uint64_t mixed = Scramble(Scramble(Scramble(seconds) ^ processId) ^ windowId);
  return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

std::uint32_t HostSeed(std::uint64_t windowId) {
  return MixedSeed(static_cast<std::uint64_t>(std::time(nullptr)),
                   static_cast<std::uint64_t>(getpid()), windowId);
}

std::uint32_t SaverSeed(const std::optional<std::uint32_t>& given, std::uint64_t windowId) {
  return given ? *given : HostSeed(windowId);
}
