// One full-screen saver per Wayland session: a lock on a file in the
// session's runtime folder, named after the compositor's socket, held for
// as long as the saver runs and let go by the kernel when it ends however
// it ends.
#pragma once

// Takes the session's lock for the compositor `socketName`. True when this
// saver may run: the lock is ours, or there is no runtime folder to hold
// one in. False when another saver holds it.
bool TakeSaverLock(const char* socketName);
