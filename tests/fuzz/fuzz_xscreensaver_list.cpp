// The ~/.xscreensaver edit of kevalo3d-xscreensaver-add. The input is the
// user's file, then, after a 0xff byte if there is one, the system's
// defaults. A file it edits parses again, lists kevalo3d exactly once, and
// a second edit leaves it as it is; a file it calls done already lists it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/package/xscreensaver_list.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

// Whether `after` is `before` with our line inserted at `ours`, one line of
// `before` at most gaining a tail (what joins it to ours, or the newline it
// lacked), and lines added after all of them (a list from the system's).
bool KeepsTheRest(const std::vector<std::string>& before, std::vector<std::string> after,
                  std::size_t ours) {
  after.erase(after.begin() + static_cast<std::ptrdiff_t>(ours));
  if (after.size() < before.size()) return false;
  int changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (after[i] == before[i]) continue;
    std::string kept = before[i];
    if (!kept.empty() && kept.back() == '\n') kept.pop_back();
    if (!kept.empty() && kept.back() == '\\') kept.pop_back();
    if (++changed > 1 || after[i].compare(0, kept.size(), kept) != 0) return false;
  }
  return true;
}

bool OnlyAddsOurs(const std::string& text, const std::string& edited) {
  const std::vector<std::string> before = Lines(text);
  const std::vector<std::string> after = Lines(edited);
  const std::string entry = kOurListEntry;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].compare(0, entry.size(), entry) == 0 && KeepsTheRest(before, after, i)) {
      return true;
    }
  }
  return false;
}

}  // namespace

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
      if (!OnlyAddsOurs(text, edit.text)) __builtin_trap();
      const ListEdit again = AddKevalo3dToList(edit.text, "user", nullptr, "defaults");
      if (again.outcome != ListOutcome::Already) __builtin_trap();
      break;
    }
    case ListOutcome::NeedsDefaults:
      break;
  }
  return 0;
}
