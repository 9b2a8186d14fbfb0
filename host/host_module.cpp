#include "host/host_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include "host/linux/host_messages.h"

namespace {

// The folder the program itself is in.
std::string ProgramFolder() {
  const std::string program = ProgramPath();
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? "" : program.substr(0, slash);
}

}  // namespace

void* OpenHostModule(const char* fileName, std::string& error) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) {
    error = std::string("cannot find ") + fileName + ": the program's own path is unknown";
    return nullptr;
  }
  std::string tried;
  for (const std::string& place : {folder, folder + "/" KEVALO_MODULE_DIR_FROM_PROGRAM}) {
    const std::string path = place + "/" + fileName;
    if (access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    // Bound now, so that a module that lacks a library fails here and not
    // in the middle of a run.
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* why = dlerror();
    error = why != nullptr ? why : "cannot open " + path;
    return nullptr;
  }
  error = std::string("no ") + fileName + " (looked for " + tried + ")";
  return nullptr;
}
