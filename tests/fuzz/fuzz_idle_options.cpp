// The kevalo3d-idle command line, arguments split at newlines: a line it
// takes gives a timeout and a frame period in their ranges, and a saver
// command line that carries that period.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/idle/idle_options.h"
#include "tests/fuzz/fuzz_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = ArgumentsFromLines(data, size);
  const IdleParse parsed = ParseIdleOptions(args);
  if (!parsed.error.empty()) return 0;
  const IdleOptions& options = parsed.options;
  bool testTimeout = false;
  for (const std::string& arg : args) {
    testTimeout = testTimeout || arg == "--test-timeout" || arg == "-test-timeout";
  }
  // Only the tests' own option goes below a minute.
  if (options.timeoutS > kMaxTimeoutS || options.timeoutS < (testTimeout ? 1 : kMinTimeoutS)) {
    __builtin_trap();
  }
  if (options.delayUs > 10000000 || (options.help && options.version)) __builtin_trap();
  const std::vector<std::string> saver = SaverArguments("kevalo3d", options);
  if (saver.size() < 5 || saver[4] != std::to_string(options.delayUs) ||
      (saver.size() == 6) != options.showFps) {
    __builtin_trap();
  }
  return 0;
}
