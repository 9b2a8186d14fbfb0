// What the Linux hosts share about telling the user: one line on standard
// error in the program's name, the size of a window of our own, and where
// the program itself is.
#pragma once

#include <string>

// A window of our own opens at this size (the toolkit's usual hack window).
constexpr int kOwnWindowWidth = 1280;
constexpr int kOwnWindowHeight = 720;

// Writes "kevalo3d: MESSAGE" on standard error and returns 1, the exit
// status of a failure.
int Fail(const std::string& message);

// The program's own file, the link on PATH resolved (/proc/self/exe);
// empty when it cannot be read.
std::string ProgramPath();
