// One full-screen saver per Wayland session. The lock is keyed on the
// compositor itself, the process at the other end of our connection, so
// every way of naming it (a socket name, its path, a link to it, a
// connection handed over in WAYLAND_SOCKET) meets the same lock, and two
// compositors never share one. It is a name in the kernel's abstract socket
// space, held for as long as the process runs and let go however it ends:
// nothing is left in the runtime folder.
#pragma once

#include <string>

enum class LockState {
  Taken,   // ours until this process ends
  Held,    // another process of this user holds it
  NoLock,  // none could be taken; `why` says why
};

struct SessionLock {
  LockState state = LockState::NoLock;
  std::string why;
};

// Takes the lock `purpose` ("saver", "idle") for the compositor at the
// other end of `connection`, the Wayland connection's socket.
SessionLock TakeSessionLock(int connection, const char* purpose);
