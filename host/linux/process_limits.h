// The limits a process may run out of when a library fails without saying
// why. Out of file descriptors, the X library, EGL and the GL driver fail as
// if there were no display or no driver; under a memory limit the driver's
// loader reports its own code as missing. Our one line names the limit.
#pragma once

#include <string>

// The tightest memory limit the process runs under, as the shell's ulimit
// names it ("ulimit -v 1048576"), or "" with none.
std::string MemoryLimit();

// The file size limit in bytes ("4096 bytes"; the shells' ulimit -f counts
// blocks of 512 or 1024), or "" with none.
std::string FileSizeLimit();

// Whether (next to) every file descriptor this process may have is in use:
// fewer free than a library that fails for want of them would need.
bool FileDescriptorsExhausted();

// The end of a message for a display, driver or context that would not
// open, when a limit is the likely cause: every file descriptor in use
// first, else a memory limit; "" when neither.
std::string LimitCause();

// The address space this process has mapped now, in bytes; 0 when unknown.
unsigned long long AddressSpaceInUse();

// Why the address-space limit (ulimit -v) cannot hold the GL driver drawing
// `copies` frames of `width` x `height`, or "" (also with no limit). Under
// a limit a little below what it needs, Mesa's software rasterizer does not
// fail but crashes (LLVM aborts while the driver starts; the driver runs
// out while the scene compiles its display lists), so this is the most it
// needs, never less: what is in use, the driver's start when it is still to
// come (`driverStarted` false), the frames, what the driver takes for the
// context and for each pixel, and two stacks a rasterizer thread. A limit
// it lets through ends no set-up by a signal, at the cost of refusing a few
// MiB of limits under which it would have drawn.
std::string AddressSpaceShortfall(int width, int height, int copies, bool driverStarted);

// Under a memory limit, silences the lines in which Mesa's loader reports a
// driver it could not map as not found: our line names the limit instead.
// Unless the user asked for them (LIBGL_DEBUG, EGL_LOG_LEVEL). Call it
// before the first GL, GLX or EGL call.
void QuietDriverLoaderUnderLimits();

// Under a memory limit, standard error goes to /dev/null while it lives:
// for a driver load that reports what it could not map in lines of its own
// that no setting silences. Our line after it names the limit.
class QuietStandardErrorUnderLimits {
 public:
  QuietStandardErrorUnderLimits();
  ~QuietStandardErrorUnderLimits();
  QuietStandardErrorUnderLimits(const QuietStandardErrorUnderLimits&) = delete;
  QuietStandardErrorUnderLimits& operator=(const QuietStandardErrorUnderLimits&) = delete;

 private:
  int saved = -1;
};
