// kevalo3d-xscreensaver-add: puts KEVALO 3D at the end of the programs list
// in ~/.xscreensaver. The daemon and its settings tool list only the hacks
// that list names, and a user's file (or, without one, the system's
// defaults) predates the package. Everything else in the file is kept as it
// was; the new text replaces the old in one rename.
//
// Run by root on a user's home (sudo -E, an administrator's script), it
// becomes the home's owner before it looks inside, and every step after the
// home is taken relative to an open folder: whatever the user renames or
// links meanwhile, the kernel lets it change only what the user could.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "host/linux/host_messages.h"
#include "resources/package/xscreensaver_list.h"
#include "version.h"

namespace {

const char* const kProgram = "kevalo3d-xscreensaver-add";
const char* const kSystemDefaults = "/etc/X11/app-defaults/XScreenSaver";
// A settings file is a few hundred KB: anything past this is not one (a
// link to /proc/self/pagemap, say), and is refused before it fills memory.
constexpr std::uint64_t kMaxFileBytes = 16u << 20;
// Links followed from ~/.xscreensaver before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

struct Options {
  std::string defaults = kSystemDefaults;
  bool help = false;
  bool version = false;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, problem.c_str(), kProgram);
  return 2;
}

// The status to end with once what was said has been written: a message
// that did not reach standard output is a failure, said in one line.
int Finish(int status) {
  if (status != 0) return status;
  return FlushStandardOutput() ? 0 : 1;
}

void PrintHelp() {
  std::printf(
      "Usage: %s [--defaults FILE]\n"
      "Adds KEVALO 3D to the end of the programs list in ~/.xscreensaver, so that\n"
      "xscreensaver and xscreensaver-settings list it. Without the file, makes it\n"
      "from the system's list with KEVALO 3D added. Run it again and it changes\n"
      "nothing; every other line of the file is kept as it is. Run by root, it\n"
      "becomes the owner of $HOME before it touches anything there.\n"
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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file is still as it was read: a change by its user since
// then would be lost under the new file.
bool Unchanged(const struct stat& read, const struct stat& now) {
  return SameFile(read, now) && read.st_size == now.st_size &&
         read.st_mtim.tv_sec == now.st_mtim.tv_sec && read.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

std::string ChangedMeanwhile(const std::string& path) {
  return path +
         " was changed while this command ran, and that change would be lost: run it "
         "again (nothing changed)";
}

std::string TooLarge(const std::string& path) {
  return path + " is larger than 16 MiB, which no file of settings is (nothing changed)";
}

// Reads the open regular file `fd`, at most kMaxFileBytes of it; false
// with `problem` saying why not (for a file that grows past the cap too).
bool ReadOpenFile(int fd, const std::string& path, std::string* text, std::string* problem) {
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *problem = "cannot read " + path + ": " + std::strerror(errno) + " (nothing changed)";
      return false;
    }
    if (got == 0) return true;
    if (text->size() + static_cast<std::uint64_t>(got) > kMaxFileBytes) {
      *problem = TooLarge(path);
      return false;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
}

// The system's defaults, by their path: a file the user does not control.
// Opened without waiting, in case it is a named pipe.
bool ReadDefaults(const std::string& path, std::string* text, std::string* problem) {
  const std::string what = "cannot read the system's list of hacks in " + path + ": ";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    *problem = what + std::strerror(errno) + " (nothing changed)";
    if (fd >= 0) close(fd);
    return false;
  }
  bool ok = S_ISREG(info.st_mode);
  if (!ok) *problem = what + "it is " + OtherKind(info) + ", not a file (nothing changed)";
  ok = ok && ReadOpenFile(fd, path, text, problem);
  close(fd);
  return ok;
}

std::string NotTheirs(const std::string& what, uid_t uid, const std::string& home, uid_t owner) {
  return what + " belongs to user " + std::to_string(uid) + ", not to user " +
         std::to_string(owner) + " who owns " + home + " (nothing changed)";
}

// The home folder, open, and whose it is: the file is that user's.
struct Home {
  std::string path;
  int fd = -1;
  struct stat info {};
};

// Run by root on a home of another user's, becomes that user, with their
// group and supplementary groups, for good: from here on the kernel refuses
// whatever the user could not do, whatever they rename meanwhile.
bool BecomeHomeOwner(const struct stat& home, const std::string& path, std::string* problem) {
  if (geteuid() != 0 || home.st_uid == 0) return true;
  const uid_t uid = home.st_uid;
  const struct passwd* user = getpwuid(uid);
  const gid_t gid = user != nullptr ? user->pw_gid : home.st_gid;
  // The groups first, while root may still set them.
  const bool groups =
      setresgid(gid, gid, gid) == 0 &&
      (user != nullptr ? initgroups(user->pw_name, gid) : setgroups(0, nullptr)) == 0;
  uid_t real = 0, effective = 0, saved = 0;
  const bool dropped = groups && setresuid(uid, uid, uid) == 0 &&
                       getresuid(&real, &effective, &saved) == 0 && real == uid &&
                       effective == uid && saved == uid;
  if (!dropped) {
    *problem = "cannot become user " + std::to_string(uid) + ", who owns " + path + ": " +
               std::strerror(errno) + " (nothing changed)";
    return false;
  }
  // A way back to root would undo all of the above.
  if (setuid(0) == 0 || seteuid(0) == 0 || (gid != 0 && setegid(0) == 0)) {
    *problem = "could still become root again after becoming user " + std::to_string(uid) +
               " (nothing changed)";
    return false;
  }
  return true;
}

// Finds HOME, becomes its owner if run as root, and opens it as them. The
// folder opened must be the one whose owner was taken.
bool OpenHome(Home* home, std::string* problem) {
  const char* path = std::getenv("HOME");
  if (path == nullptr || *path == '\0') {
    *problem = "HOME is not set: cannot find ~/.xscreensaver";
    return false;
  }
  home->path = path;
  struct stat before;
  if (stat(path, &before) != 0) {
    *problem = "cannot find the home folder " + home->path + ": " + std::strerror(errno);
    return false;
  }
  if (!BecomeHomeOwner(before, home->path, problem)) return false;
  home->fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (home->fd < 0 || fstat(home->fd, &home->info) != 0) {
    *problem = "cannot open the home folder " + home->path + ": " + std::strerror(errno);
    return false;
  }
  if (!SameFile(before, home->info)) {
    *problem = "the home folder " + home->path + " was replaced while this command ran " +
               "(nothing changed)";
    return false;
  }
  return true;
}

// The file the daemon reads, as a name in an open folder: through links,
// each one of the home owner's, so that a link stays a link.
struct UserFile {
  std::string path;  // for messages
  int folder = -1;
  std::string name;
  bool exists = false;
  struct stat info {};
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Steps from the link `file` names to what it points at; false with
// `problem` saying why not.
bool FollowLink(UserFile* file, std::string* problem) {
  char target[PATH_MAX];
  const ssize_t length = readlinkat(file->folder, file->name.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
    *problem = "cannot follow the link " + file->path + ": " +
               std::strerror(length < 0 ? errno : ENAMETOOLONG);
    return false;
  }
  const std::string to(target, static_cast<size_t>(length));
  const size_t slash = to.rfind('/');
  const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
  const std::string path = to[0] == '/' ? to : FolderOf(file->path) + "/" + to;
  if (name.empty() || name == "." || name == "..") {
    *problem = path + " is a folder, not a file of settings (nothing changed)";
    return false;
  }
  int folder = dup(file->folder);
  if (slash != std::string::npos) {
    close(folder);
    folder = openat(file->folder, slash == 0 ? "/" : to.substr(0, slash).c_str(),
                    O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (folder < 0) {
    *problem = "cannot follow the link " + file->path + ": " + std::strerror(errno);
    return false;
  }
  close(file->folder);
  file->folder = folder;
  file->name = name;
  file->path = path;
  return true;
}

bool FindUserFile(const Home& home, UserFile* file, std::string* problem) {
  file->path = home.path + "/.xscreensaver";
  file->name = ".xscreensaver";
  file->folder = dup(home.fd);
  for (int links = 0;; ++links) {
    struct stat& info = file->info;
    if (fstatat(file->folder, file->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && links == 0) return true;
      *problem = (links == 0 ? "cannot read " : "cannot follow the link to ") + file->path + ": " +
                 std::strerror(errno) + " (nothing changed)";
      return false;
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (info.st_uid != home.info.st_uid) {
      *problem = NotTheirs("the link " + file->path, info.st_uid, home.path, home.info.st_uid);
      return false;
    }
    if (links == kMaxLinks) {
      *problem = "cannot follow the link " + file->path + ": " + std::strerror(ELOOP);
      return false;
    }
    if (!FollowLink(file, problem)) return false;
  }
  // A named pipe or a device is not opened at all.
  if (!OtherKind(file->info).empty()) {
    *problem = file->path + " is " + OtherKind(file->info) + ", not a file of settings " +
               "(nothing changed)";
    return false;
  }
  if (file->info.st_uid != home.info.st_uid) {
    *problem = NotTheirs(file->path, file->info.st_uid, home.path, home.info.st_uid);
    return false;
  }
  file->exists = true;
  return true;
}

// Reads the file found, checked on the open descriptor: the same file, of
// the right owner and size, before a byte of it is read.
bool ReadUserFile(UserFile* file, std::string* text, std::string* problem) {
  const int fd = openat(file->folder, file->name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    *problem = "cannot read " + file->path + ": " + std::strerror(errno) + " (nothing changed)";
    if (fd >= 0) close(fd);
    return false;
  }
  bool ok = SameFile(info, file->info) && S_ISREG(info.st_mode) && info.st_uid == file->info.st_uid;
  if (!ok) *problem = ChangedMeanwhile(file->path);
  if (ok && static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
    *problem = TooLarge(file->path);
    ok = false;
  }
  ok = ok && ReadOpenFile(fd, file->path, text, problem);
  file->info = info;
  close(fd);
  return ok;
}

// Whether the file as it is may be replaced: its owner can write it, and
// it has no other name that the new file would leave with the old text.
bool Replaceable(const UserFile& file, std::string* problem) {
  if ((file.info.st_mode & S_IWUSR) == 0) {
    *problem = file.path + " is read-only (nothing changed)";
    return false;
  }
  if (file.info.st_nlink > 1) {
    *problem = file.path + " has " + std::to_string(file.info.st_nlink) +
               " names (hard links), and a new file would replace only one (nothing changed)";
    return false;
  }
  return true;
}

// Who a file is to belong to, and with what mode.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};

// A new file beside the user's, in the same open folder.
int MakeScratchFile(const UserFile& file, std::string* name) {
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char bits[6] = {};
    if (getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
      const std::uint64_t mixed = (static_cast<std::uint64_t>(getpid()) << 20) ^
                                  static_cast<std::uint64_t>(tries) * 2654435761u;
      std::memcpy(bits, &mixed, sizeof bits);
    }
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    *name = file.name + ".kevalo3d-";
    for (const unsigned char bit : bits) *name += kLetters[bit % (sizeof kLetters - 1)];
    const int fd = openat(file.folder, name->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Puts the scratch file in the place of the user's, if that is still the
// file that was read (or, when there was none, if there still is none).
bool PutInPlace(const UserFile& file, const std::string& scratch, std::string* problem) {
  if (!file.exists) {
    if (renameat2(file.folder, scratch.c_str(), file.folder, file.name.c_str(), RENAME_NOREPLACE) ==
        0) {
      return true;
    }
    if (errno == EEXIST) *problem = ChangedMeanwhile(file.path);
    if (errno != EINVAL) return false;
  }
  struct stat now;
  const bool there = fstatat(file.folder, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (there != file.exists || (there && !Unchanged(file.info, now))) {
    *problem = ChangedMeanwhile(file.path);
    return false;
  }
  return renameat(file.folder, scratch.c_str(), file.folder, file.name.c_str()) == 0;
}

// Writes `text` in place of the user's file at once: a file beside it,
// given the owner, group and mode, then renamed over it.
bool ReplaceFile(const UserFile& file, const std::string& text, const Owner& owner,
                 std::string* problem) {
  std::string scratch;
  const int fd = MakeScratchFile(file, &scratch);
  if (fd < 0) {
    *problem = "cannot write beside " + file.path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, text);
  int error = errno;
  struct stat made;
  if (ok && fstat(fd, &made) == 0 && (made.st_uid != owner.uid || made.st_gid != owner.gid) &&
      fchown(fd, owner.uid, owner.gid) != 0) {
    *problem = "cannot give the new " + file.path + " to user " + std::to_string(owner.uid) +
               " and group " + std::to_string(owner.gid) + ": " + std::strerror(errno);
    close(fd);
    unlinkat(file.folder, scratch.c_str(), 0);
    return false;
  }
  ok = ok && fchmod(fd, owner.mode) == 0 && fsync(fd) == 0;
  if (!ok) error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    *problem = "cannot write " + file.path + ": " + std::strerror(error);
    unlinkat(file.folder, scratch.c_str(), 0);
    return false;
  }
  problem->clear();
  if (PutInPlace(file, scratch, problem)) return true;
  if (problem->empty()) *problem = "cannot write " + file.path + ": " + std::strerror(errno);
  unlinkat(file.folder, scratch.c_str(), 0);
  return false;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int AddToUserList(const Options& options) {
  std::string problem, text;
  Home home;
  UserFile file;
  if (!OpenHome(&home, &problem) || !FindUserFile(home, &file, &problem)) return Fail(problem);
  if (file.exists && !ReadUserFile(&file, &text, &problem)) return Fail(problem);
  ListEdit edit = AddKevalo3dToList(text, file.path, nullptr, options.defaults);
  if (edit.outcome == ListOutcome::Refused) return Fail(edit.problem);
  if (edit.outcome == ListOutcome::Already) {
    std::printf("KEVALO 3D is already in the list in %s: nothing changed.\n", file.path.c_str());
    return 0;
  }
  if (file.exists && !Replaceable(file, &problem)) return Fail(problem);
  if (edit.outcome == ListOutcome::NeedsDefaults) {
    std::string defaults;
    if (!ReadDefaults(options.defaults, &defaults, &problem)) return Fail(problem);
    edit = AddKevalo3dToList(text, file.path, &defaults, options.defaults);
    if (edit.outcome == ListOutcome::Already) {
      std::printf("KEVALO 3D is already in the system's list in %s: nothing changed.\n",
                  options.defaults.c_str());
      return 0;
    }
    if (edit.outcome != ListOutcome::Added) return Fail(edit.problem);
  }
  const Owner owner = file.exists
                          ? Owner{file.info.st_uid, file.info.st_gid, file.info.st_mode & 07777}
                          : Owner{geteuid(), getegid(), NewFileMode()};
  if (!ReplaceFile(file, edit.text, owner, &problem)) {
    return Fail(problem.find("(nothing changed)") == std::string::npos
                    ? problem + " (nothing changed)"
                    : problem);
  }
  if (!file.exists) {
    std::printf("Made %s from the system's list, with KEVALO 3D added at its end.\n",
                file.path.c_str());
  } else {
    std::printf("Added KEVALO 3D at the end of the list in %s.\n", file.path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetMessagePrefix(kProgram);
  ReserveStandardStreams();
  Options options;
  std::string problem;
  if (!ParseOptions(argc, argv, &options, &problem)) return Usage(problem);
  if (options.help) {
    PrintHelp();
    return Finish(0);
  }
  if (options.version) {
    std::printf("%s %s\n", kProgram, KEVALO_VERSION_TEXT);
    return Finish(0);
  }
  try {
    return Finish(AddToUserList(options));
  } catch (const std::bad_alloc&) {
    return Fail("out of memory (nothing changed)");
  } catch (const std::exception& fault) {
    return Fail(std::string(fault.what()) + " (nothing changed)");
  }
}
