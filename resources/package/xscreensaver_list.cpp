#include "resources/package/xscreensaver_list.h"

#include <cstddef>
#include <string>
#include <vector>

namespace {

// The lines of a resource file, each with its newline (the last may have none).
using Lines = std::vector<std::string>;

// Where the programs resource sits: its first line and the last line of its
// value, which runs on while lines end with a backslash.
struct Block {
  bool found = false;
  bool twice = false;
  size_t first = 0;
  size_t last = 0;
};

Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::string WithoutNewline(const std::string& line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

// A line whose value goes on to the next: it ends in an odd run of backslashes.
bool Continues(const std::string& line) {
  const std::string text = WithoutNewline(line);
  size_t run = 0;
  while (run < text.size() && text[text.size() - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// The value on a line: without its newline and the backslash that continues it.
std::string ValueText(const std::string& line) {
  std::string text = WithoutNewline(line);
  if (Continues(line)) text.pop_back();
  return text;
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool IsComment(const std::string& line) {
  const size_t at = line.find_first_not_of(" \t");
  return at != std::string::npos && (line[at] == '!' || line[at] == '#');
}

// Whether a line starts a setting: a resource name, then a colon.
bool IsSetting(const std::string& line) {
  const size_t at = line.find_first_not_of(" \t");
  const size_t end = line.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.*", at);
  if (end == at || end == std::string::npos) return false;
  const size_t colon = line.find_first_not_of(" \t", end);
  return colon != std::string::npos && line[colon] == ':';
}

// Where the value starts on a line naming the programs resource (as the
// user's file writes it, or the system's defaults: "*programs:"), else npos.
size_t ProgramsValueStart(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos) return at;
  if (line.compare(at, 13, "XScreenSaver.") == 0 || line.compare(at, 13, "XScreenSaver*") == 0) {
    at += 13;
  } else if (line[at] == '*') {
    ++at;
  }
  if (line.compare(at, 8, "programs") != 0) return std::string::npos;
  at = line.find_first_not_of(" \t", at + 8);
  return at != std::string::npos && line[at] == ':' ? at + 1 : std::string::npos;
}

// Finds the programs resource; a line that is no setting, comment or part
// of a value leaves `bad` naming it (from 1), as the file is then not one
// this command understands.
Block FindPrograms(const Lines& lines, size_t* bad) {
  Block block;
  bool inValue = false;
  bool inBlock = false;
  *bad = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool comment = !inValue && IsComment(line);
    if (inValue) {
      if (inBlock) block.last = i;
    } else {
      const bool setting = !comment && !IsBlank(line);
      if (setting && !IsSetting(line) && *bad == 0) *bad = i + 1;
      const bool names = setting && ProgramsValueStart(line) != std::string::npos;
      block.twice = block.twice || (names && block.found);
      inBlock = names && !block.found;
      if (inBlock) {
        block.found = true;
        block.first = block.last = i;
      }
    }
    inValue = !comment && Continues(line);
  }
  return block;
}

// The text of line `i` of the block that belongs to the list.
std::string ListText(const Lines& lines, const Block& block, size_t i) {
  const std::string text = ValueText(lines[i]);
  return i == block.first ? text.substr(ProgramsValueStart(text)) : text;
}

// Whether an entry runs kevalo3d: "[-] [visual:] ["name"] command args".
bool RunsKevalo3d(std::string entry) {
  size_t at = entry.find_first_not_of(" \t-");
  if (at == std::string::npos) return false;
  const size_t word = entry.find_first_of(" \t\"", at);
  if (word != std::string::npos && word > at && entry[word - 1] == ':') {
    at = entry.find_first_not_of(" \t", word);
  }
  if (at != std::string::npos && entry[at] == '"') {
    const size_t close = entry.find('"', at + 1);
    at = close == std::string::npos ? close : entry.find_first_not_of(" \t", close + 1);
  }
  if (at == std::string::npos) return false;
  const std::string command = entry.substr(at, entry.find_first_of(" \t", at) - at);
  const size_t slash = command.rfind('/');
  return command.substr(slash == std::string::npos ? 0 : slash + 1) == "kevalo3d";
}

std::size_t CountKevalo3d(const Lines& lines, const Block& block) {
  std::string list;
  for (size_t i = block.first; i <= block.last; ++i) list += ListText(lines, block, i);
  std::size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find("\\n", start);
    if (RunsKevalo3d(list.substr(start, end == std::string::npos ? end : end - start))) ++count;
    if (end == std::string::npos) return count;
    start = end + 2;
  }
}

// Adds our entry after the last one in the block. That line gains only
// what joins the two: the "\n" ending its entry if it had none, and the
// backslash continuing the value if it ended there.
void AppendEntry(Lines* lines, Block* block) {
  size_t last = block->first;
  for (size_t i = block->first; i <= block->last; ++i) {
    if (!IsBlank(ListText(*lines, *block, i))) last = i;
  }
  std::string& line = (*lines)[last];
  const bool more = last < block->last;
  std::string text = ValueText(line);
  const std::string list = ListText(*lines, *block, last);
  const size_t end = list.find_last_not_of(" \t\r");
  if (!IsBlank(list) && (end == 0 || list.compare(end - 1, 2, "\\n") != 0)) text += " \\n";
  line = text + "\\\n";
  lines->insert(lines->begin() + static_cast<std::ptrdiff_t>(last) + 1,
                std::string(kOurListEntry) + (more ? "\\\n" : "\n"));
  block->last += 1;
}

// What stops a text from being edited here: bytes no settings file holds,
// or line ends that a new line of ours would not match; "" when none.
std::string NotEditable(const std::string& text, const std::string& name) {
  if (text.find('\0') != std::string::npos) {
    return name + " is not a text file of settings (nothing changed)";
  }
  if (text.find('\r') != std::string::npos) {
    return name + " has CR line ends (as Windows writes them), which this command does not " +
           "edit (nothing changed)";
  }
  return "";
}

// The system's list as the user's file carries it: named "programs:".
bool SystemList(const std::string& text, const std::string& name, Lines* list,
                std::string* problem) {
  *problem = NotEditable(text, name);
  if (!problem->empty()) return false;
  const Lines lines = SplitLines(text);
  size_t bad = 0;
  const Block block = FindPrograms(lines, &bad);
  if (!block.found) {
    *problem = name + " holds no programs list to start from (nothing changed)";
    return false;
  }
  list->assign(lines.begin() + static_cast<std::ptrdiff_t>(block.first),
               lines.begin() + static_cast<std::ptrdiff_t>(block.last) + 1);
  std::string& header = list->front();
  header = "programs:" + header.substr(ProgramsValueStart(header));
  if (list->back().empty() || list->back().back() != '\n') list->back() += '\n';
  return true;
}

std::string Join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The user's lines and where their list is, or `problem` naming what in
// them this edit does not understand.
bool ReadList(const std::string& text, const std::string& name, Lines* lines, Block* block,
              std::string* problem) {
  *problem = NotEditable(text, name);
  if (!problem->empty()) return false;
  *lines = SplitLines(text);
  size_t bad = 0;
  *block = FindPrograms(*lines, &bad);
  if (bad != 0) {
    *problem = "line " + std::to_string(bad) + " of " + name +
               " is not a setting (name: value) (nothing changed)";
    return false;
  }
  if (block->twice) {
    *problem = name + " names its programs list twice (nothing changed)";
    return false;
  }
  return true;
}

}  // namespace

const char* const kOurListEntry = "  GL: \t\t   \"KEVALO 3D\" \tkevalo3d --root\t\t\t\t    \\n";

ListEdit AddKevalo3dToList(const std::string& text, const std::string& name,
                           const std::string* defaults, const std::string& defaultsName) {
  ListEdit edit;
  Lines lines;
  Block block;
  if (!ReadList(text, name, &lines, &block, &edit.problem)) return edit;
  if (block.found && CountKevalo3d(lines, block) > 0) {
    edit.outcome = ListOutcome::Already;
    return edit;
  }
  if (!block.found) {
    if (defaults == nullptr) {
      edit.outcome = ListOutcome::NeedsDefaults;
      return edit;
    }
    Lines list;
    if (!SystemList(*defaults, defaultsName, &list, &edit.problem)) return edit;
    // The system's list runs it already, and so does the daemon for a file
    // without a list of its own: nothing to add.
    if (CountKevalo3d(list, Block{true, false, 0, list.size() - 1}) > 0) {
      edit.outcome = ListOutcome::Already;
      edit.inDefaults = true;
      return edit;
    }
    if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
    if (!lines.empty() && !IsBlank(lines.back())) lines.push_back("\n");
    block.first = lines.size();
    block.last = lines.size() + list.size() - 1;
    lines.insert(lines.end(), list.begin(), list.end());
  }
  AppendEntry(&lines, &block);
  edit.outcome = ListOutcome::Added;
  edit.text = Join(lines);
  return edit;
}

std::size_t Kevalo3dEntries(const std::string& text) {
  Lines lines;
  Block block;
  std::string problem;
  if (!ReadList(text, "", &lines, &block, &problem) || !block.found) return 0;
  return CountKevalo3d(lines, block);
}
