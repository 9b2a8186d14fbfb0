// What the Linux hosts share about telling the user: one line on standard
// error in the program's name, and the size of a window of our own.
#pragma once

#include <string>

// A window of our own opens at this size (the toolkit's usual hack window).
constexpr int kOwnWindowWidth = 1280;
constexpr int kOwnWindowHeight = 720;

// Writes "kevalo3d: MESSAGE" on standard error and returns 1, the exit
// status of a failure.
int Fail(const std::string& message);
