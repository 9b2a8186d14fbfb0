#include "host/linux/host_messages.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

int Fail(const std::string& message) {
  std::fprintf(stderr, "kevalo3d: %s\n", message.c_str());
  return 1;
}

std::string ProgramPath() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : "";
}
