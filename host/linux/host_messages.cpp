#include "host/linux/host_messages.h"

#include <cstdio>

int Fail(const std::string& message) {
  std::fprintf(stderr, "kevalo3d: %s\n", message.c_str());
  return 1;
}
