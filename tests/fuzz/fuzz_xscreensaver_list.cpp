// The ~/.xscreensaver edit of kevalo3d-xscreensaver-add. The input is the
// user's file, then, after a 0xff byte if there is one, the system's
// defaults. A file it edits parses again, lists kevalo3d exactly once, and
// a second edit leaves it as it is; a file it calls done already lists it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "resources/package/xscreensaver_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\xff');
  const std::string text = input.substr(0, split);
  const bool haveDefaults = split != std::string::npos;
  const std::string defaults = haveDefaults ? input.substr(split + 1) : "";
  ListEdit edit = AddKevalo3dToList(text, "user", nullptr, "defaults");
  if (edit.outcome == ListOutcome::NeedsDefaults) {
    if (!haveDefaults) return 0;
    edit = AddKevalo3dToList(text, "user", &defaults, "defaults");
    if (edit.outcome == ListOutcome::NeedsDefaults) __builtin_trap();
  }
  switch (edit.outcome) {
    case ListOutcome::Already:
      // From the system's list only when the file has none of its own.
      if ((Kevalo3dEntries(text) == 0) != edit.inDefaults) __builtin_trap();
      break;
    case ListOutcome::Refused:
      if (edit.problem.empty()) __builtin_trap();
      break;
    case ListOutcome::Added: {
      if (Kevalo3dEntries(edit.text) != 1) __builtin_trap();
      // The user's text is all still there, our lines added to it.
      if (edit.text.size() <= text.size()) __builtin_trap();
      const ListEdit again = AddKevalo3dToList(edit.text, "user", nullptr, "defaults");
      if (again.outcome != ListOutcome::Already) __builtin_trap();
      break;
    }
    case ListOutcome::NeedsDefaults:
      break;
  }
  return 0;
}
