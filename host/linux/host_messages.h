// What the Linux hosts share about telling the user: one line on standard
// error in the program's name, the size of a window of our own, and where
// the program itself is.
#pragma once

#include <cstdio>
#include <string>

// A window of our own opens at this size (the toolkit's usual hack window).
constexpr int kOwnWindowWidth = 1280;
constexpr int kOwnWindowHeight = 720;

// Writes "PROGRAM: MESSAGE" on standard error and returns 1, the exit
// status of a failure.
int Fail(const std::string& message);

// The name every message starts with: "kevalo3d" unless another program of
// ours (the watcher, the list tool) names itself first thing in main.
void SetMessagePrefix(const char* program);

// The program's own file, the link on PATH resolved (/proc/self/exe);
// empty when it cannot be read.
std::string ProgramPath();

// Opens /dev/null in place of standard input, output or error when the
// program was started without them, so that no file it opens later takes
// their numbers (state lines or messages would land in a frame or a
// driver's file). First thing in main.
void ReserveStandardStreams();

// Flushes standard output. True when all written to it has arrived; else
// false after one line naming why: it was closed when the program started,
// the disk is full, or its reader is gone (SIGPIPE ignored). A command
// whose output cannot be written then ends with status 1.
bool FlushStandardOutput();
