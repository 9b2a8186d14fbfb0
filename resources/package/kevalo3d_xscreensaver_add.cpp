// kevalo3d-xscreensaver-add: puts KEVALO 3D at the end of the programs list
// in ~/.xscreensaver. The daemon and its settings tool list only the hacks
// that list names, and a user's file (or, without one, the system's
// defaults) predates the package. Everything else in the file is kept as it
// was; the new text replaces the old in one rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "version.h"

namespace {

const char* const kProgram = "kevalo3d-xscreensaver-add";
const char* const kSystemDefaults = "/etc/X11/app-defaults/XScreenSaver";
// Laid out as the settings tool writes an entry, so that its next save of
// the file leaves our line as it is.
const char* const kOurEntry = "  GL: \t\t   \"KEVALO 3D\" \tkevalo3d --root\t\t\t\t    \\n";

struct Options {
  std::string defaults = kSystemDefaults;
  bool help = false;
  bool version = false;
};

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

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 1;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, problem.c_str(), kProgram);
  return 2;
}

void PrintHelp() {
  std::printf(
      "Usage: %s [--defaults FILE]\n"
      "Adds KEVALO 3D to the end of the programs list in ~/.xscreensaver, so that\n"
      "xscreensaver and xscreensaver-settings list it. Without the file, makes it\n"
      "from the system's list with KEVALO 3D added. Run it again and it changes\n"
      "nothing; every other line of the file is kept as it is.\n"
      "  --defaults FILE  the system's defaults (default %s)\n"
      "  --help           print this and exit\n"
      "  --version        print the version and exit\n",
      kProgram, kSystemDefaults);
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--defaults" && i + 1 < argc) {
      options->defaults = argv[++i];
    } else if (arg == "--defaults") {
      *problem = "--defaults needs a file";
      return false;
    } else {
      *problem = "unknown argument '" + arg + "'";
      return false;
    }
  }
  return true;
}

// What a file that is not a regular one is, for the line that refuses it;
// "" for a regular file.
std::string OtherKind(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return "";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISFIFO(info.st_mode)) return "a named pipe";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  return "not a regular file";
}

// Reads a whole regular file; false with `problem` saying why not. A file
// of another kind is not read: a named pipe would wait for a writer for
// ever, a device may do anything. Opened without waiting, in case the
// name's file changed kind since it was looked at.
bool ReadFile(const std::string& path, std::string* text, std::string* problem,
              struct stat* opened = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    *problem = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *problem = "it is " + OtherKind(info) + ", not a file";
    close(fd);
    return false;
  }
  if (opened != nullptr) *opened = info;
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) *problem = std::strerror(errno);
      close(fd);
      return got == 0;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
}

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

bool ListsKevalo3d(const Lines& lines, const Block& block) {
  std::string list;
  for (size_t i = block.first; i <= block.last; ++i) list += ListText(lines, block, i);
  size_t start = 0;
  for (;;) {
    const size_t end = list.find("\\n", start);
    if (RunsKevalo3d(list.substr(start, end == std::string::npos ? end : end - start))) return true;
    if (end == std::string::npos) return false;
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
                std::string(kOurEntry) + (more ? "\\\n" : "\n"));
  block->last += 1;
}

// The system's list as the user's file carries it: named "programs:".
bool SystemList(const std::string& path, Lines* list, std::string* problem) {
  std::string text, why;
  if (!ReadFile(path, &text, &why)) {
    *problem = "cannot read the system's list of hacks in " + path + ": " + why;
    return false;
  }
  const Lines lines = SplitLines(text);
  size_t bad = 0;
  const Block block = FindPrograms(lines, &bad);
  if (!block.found) {
    *problem = path + " holds no programs list to start from";
    return false;
  }
  list->assign(lines.begin() + static_cast<std::ptrdiff_t>(block.first),
               lines.begin() + static_cast<std::ptrdiff_t>(block.last) + 1);
  std::string& header = list->front();
  header = "programs:" + header.substr(ProgramsValueStart(header));
  if (list->back().empty() || list->back().back() != '\n') list->back() += '\n';
  return true;
}

// Who a file is to belong to, and with what mode.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};

// Writes `text` in place of `path` at once: a file beside it, given the
// owner, group and mode, then renamed over it. Run as root for a user, the
// new file is still the user's.
bool ReplaceFile(const std::string& path, const std::string& text, const Owner& owner,
                 std::string* problem) {
  std::string temp = path + ".kevalo3d-XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *problem = "cannot write beside " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) break;
    done += static_cast<size_t>(put);
  }
  bool ok = done == text.size();
  if (ok && fchown(fd, owner.uid, owner.gid) != 0) {
    *problem = "cannot give the new " + path + " to user " + std::to_string(owner.uid) +
               " and group " + std::to_string(owner.gid) + ": " + std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  ok = ok && fchmod(fd, owner.mode) == 0 && fsync(fd) == 0;
  const int error = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  *problem = "cannot write " + path + ": " + std::strerror(ok ? errno : error);
  unlink(temp.c_str());
  return false;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string Join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// Whose the file is to be: the owner of HOME. Run as root with a user's
// HOME (sudo -E), the command then changes nothing the user could not.
std::string NotTheirs(const std::string& what, uid_t uid, const std::string& home,
                      const struct stat& homeInfo) {
  return what + " belongs to user " + std::to_string(uid) + ", not to user " +
         std::to_string(homeInfo.st_uid) + " who owns " + home + " (nothing changed)";
}

// The file the daemon reads, through a link if it is one, so that the link
// stays a link; `homeInfo` is HOME's. A link that is not the home owner's
// is not followed.
bool UserFile(std::string* path, struct stat* homeInfo, std::string* problem) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    *problem = "HOME is not set: cannot find ~/.xscreensaver";
    return false;
  }
  if (stat(home, homeInfo) != 0) {
    *problem = std::string("cannot find the home folder ") + home + ": " + std::strerror(errno);
    return false;
  }
  *path = std::string(home) + "/.xscreensaver";
  struct stat link;
  if (lstat(path->c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (link.st_uid != homeInfo->st_uid) {
      *problem = NotTheirs("the link " + *path, link.st_uid, home, *homeInfo);
      return false;
    }
    char target[PATH_MAX];
    if (realpath(path->c_str(), target) == nullptr) {
      *problem = "cannot follow the link " + *path + ": " + std::strerror(errno);
      return false;
    }
    *path = target;
  }
  return true;
}

// Whether the file as it is may be replaced: its owner can write it, and
// it has no other name that the new file would leave with the old text.
bool Replaceable(const std::string& path, const struct stat& info, std::string* problem) {
  if ((info.st_mode & S_IWUSR) == 0) {
    *problem = path + " is read-only (nothing changed)";
    return false;
  }
  if (info.st_nlink > 1) {
    *problem = path + " has " + std::to_string(info.st_nlink) +
               " names (hard links), and a new file would replace only one (nothing changed)";
    return false;
  }
  return true;
}

int AddToUserList(const Options& options) {
  std::string path, problem, text;
  struct stat home;
  if (!UserFile(&path, &home, &problem)) return Fail(problem);
  struct stat info;
  // Its kind is looked at before it is opened: a named pipe or a device is
  // not opened at all.
  const bool exists = stat(path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return Fail("cannot read " + path + ": " + std::strerror(errno));
  if (exists && !OtherKind(info).empty()) {
    return Fail(path + " is " + OtherKind(info) + ", not a file of settings (nothing changed)");
  }
  if (exists && !ReadFile(path, &text, &problem, &info)) {
    return Fail("cannot read " + path + ": " + problem + " (nothing changed)");
  }
  if (exists && info.st_uid != home.st_uid) {
    return Fail(NotTheirs(path, info.st_uid, std::getenv("HOME"), home));
  }
  if (text.find('\0') != std::string::npos) {
    return Fail(path + " is not a text file of settings (nothing changed)");
  }
  Lines lines = SplitLines(text);
  size_t bad = 0;
  Block block = FindPrograms(lines, &bad);
  if (bad != 0) {
    return Fail("line " + std::to_string(bad) + " of " + path +
                " is not a setting (name: value) (nothing changed)");
  }
  if (block.twice) return Fail(path + " names its programs list twice (nothing changed)");
  if (block.found && ListsKevalo3d(lines, block)) {
    std::printf("KEVALO 3D is already in the list in %s: nothing changed.\n", path.c_str());
    return 0;
  }
  if (exists && !Replaceable(path, info, &problem)) return Fail(problem);
  if (!block.found) {
    Lines list;
    if (!SystemList(options.defaults, &list, &problem)) return Fail(problem + " (nothing changed)");
    if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
    if (!lines.empty() && !IsBlank(lines.back())) lines.push_back("\n");
    block.first = lines.size();
    block.last = lines.size() + list.size() - 1;
    lines.insert(lines.end(), list.begin(), list.end());
  }
  AppendEntry(&lines, &block);
  const Owner owner = exists ? Owner{info.st_uid, info.st_gid, info.st_mode & 07777}
                             : Owner{home.st_uid, home.st_gid, NewFileMode()};
  if (!ReplaceFile(path, Join(lines), owner, &problem)) return Fail(problem + " (nothing changed)");
  if (!exists) {
    std::printf("Made %s from the system's list, with KEVALO 3D added at its end.\n", path.c_str());
  } else {
    std::printf("Added KEVALO 3D at the end of the list in %s.\n", path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  if (!ParseOptions(argc, argv, &options, &problem)) return Usage(problem);
  if (options.help) {
    PrintHelp();
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgram, KEVALO_VERSION_TEXT);
    return 0;
  }
  return AddToUserList(options);
}
