// The text side of kevalo3d-xscreensaver-add: reading the programs list of
// an ~/.xscreensaver and adding KEVALO 3D to its end. No file is opened
// here, so the fuzz target and the command share every rule of the edit.
#pragma once

#include <cstddef>
#include <string>

// Laid out as the settings tool writes an entry, so that its next save of
// the file leaves our line as it is.
extern const char* const kOurListEntry;

enum class ListOutcome {
  Added,          // `text` is the new file
  Already,        // the list runs kevalo3d: nothing to do
  NeedsDefaults,  // the file has no list: call again with the system's defaults
  Refused,        // `problem` says why, naming the file
};

struct ListEdit {
  ListOutcome outcome = ListOutcome::Refused;
  std::string text;
  std::string problem;
  bool inDefaults = false;  // Already: in the system's list, the file having none
};

// Adds our entry to the end of the programs list of `text`, a user's file
// called `name` in messages. Without a list there, the new one starts from
// the list of `defaults` (the system's, called `defaultsName`), or, when
// that is null, the outcome asks for it. Every other line is kept as it was.
ListEdit AddKevalo3dToList(const std::string& text, const std::string& name,
                           const std::string* defaults, const std::string& defaultsName);

// How many entries of the programs list of `text` run kevalo3d; 0 also for
// a text without a list or one this edit refuses.
std::size_t Kevalo3dEntries(const std::string& text);
