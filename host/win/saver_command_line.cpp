/*
 * Skips blanks and switch marks, takes one letter in either case as the mode, then has ReadHandle
 * look for a window number behind it. Other text after the letter is ignored: "/start" parses as
 * /s without a window.
 */
#include "host/win/saver_command_line.h"

#include <cctype>

namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '-' || c == '/'; }

// A decimal handle after the mode letter, behind blanks or a colon. Digits
// that overflow are no handle at all.
bool ReadHandle(const char* text, std::uintptr_t& handle) {
  while (*text == ' ' || *text == '\t' || *text == ':') ++text;
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  std::uintptr_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    const std::uintptr_t digit = static_cast<std::uintptr_t>(*text - '0');
    // Tested before multiplying, as a wrapped value would pass for a handle: with a 32-bit maximum
    // of 4294967295, 429496729 can take a 5 but not a 6.
    if (value > (UINTPTR_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  handle = value;
  return true;
}

}  // namespace

SaverCommand ParseSaverCommandLine(const char* arguments) {
  SaverCommand command;
  if (arguments == nullptr) return command;
  const char* at = arguments;
  while (IsSkipped(*at)) ++at;
  if (*at == '\0') return command;
  command.modeGiven = true;
  switch (std::tolower(static_cast<unsigned char>(*at))) {
    case 's':
      command.mode = SaverMode::FullScreen;
      break;
    case 'p':
    case 'l':
      command.mode = SaverMode::Preview;
      break;
    case 'c':
      command.mode = SaverMode::Configure;
      break;
    case 'a':
      command.mode = SaverMode::ChangePassword;
      break;
    default:
      command.mode = SaverMode::Invalid;
      return command;
  }
  // ReadHandle writes only on success, so without a handle the window stays 0.
  command.hasWindow = ReadHandle(at + 1, command.window);
  return command;
}
