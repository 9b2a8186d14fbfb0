#include "host/linux/host_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool standardOutputClosed = false;
const char* messagePrefix = "kevalo3d";

}  // namespace

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", messagePrefix, message.c_str());
  return 1;
}

void SetMessagePrefix(const char* program) { messagePrefix = program; }

std::string ProgramPath() {
  std::vector<char> path(4096);
  // readlink adds no terminator, so the returned length alone bounds the string.
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : "";
}

void ReserveStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, the ones below being open.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
    // Writes to /dev/null succeed, so without this flag the flush would report lost output as
    // written.
    if (fd == STDOUT_FILENO) standardOutputClosed = true;
  }
}

bool FlushStandardOutput() {
  if (standardOutputClosed) {
    Fail("cannot write to standard output: it is closed");
    return false;
  }
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int error = errno;
  Fail(std::string("cannot write to standard output: ") + std::strerror(error));
  return false;
}
