// The screen-saver command line as the system hands it over: any bytes up
// to a terminating zero.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/win/saver_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const SaverCommand command = ParseSaverCommandLine(line.c_str());
  // A window is only ever taken with a mode that names one.
  if (command.hasWindow && command.mode == SaverMode::Invalid) __builtin_trap();
  return 0;
}
