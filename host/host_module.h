// Parts of the program that only some runs need live in modules of their
// own, opened when a run needs them, so that the others never map the
// libraries those parts link.
#pragma once

#include <string>

// Opens module `fileName`: beside the program (a build), else in the folder
// the package installs modules to, found from the program's own. Returns
// its handle, or nullptr with `error` saying what was tried and why not.
void* OpenHostModule(const char* fileName, std::string& error);
