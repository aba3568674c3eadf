// One update at a time: how many processes of this program run, and the lock that every
// update process holds whatever name it runs by.
#pragma once

// Number of running processes of that program (this one included), -1 when unknown or when
// the name is too long for the count's command line (then nothing runs). Counted by the
// base name of path, which is what pidof matches, however it was started.
[[nodiscard]] int FUNC_CountPid(const char* path);

enum UPDATE_LOCK_E {
    UPDATE_LOCK_HELD = 0,  // this process holds the update lock
    UPDATE_LOCK_BUSY,      // another update holds it
    UPDATE_LOCK_FAILED,    // the lock file cannot be used; a console line has said why
};

// Takes the update lock, an advisory lock on a file in /tmp, for the rest of the process.
// The programs this one starts (its copy in RAM, the relaunched update program, the flash
// tools) share it, so it stays held while any of them runs, even after this process is
// gone; a relaunched update program finds the lock it was handed and goes on.
[[nodiscard]] UPDATE_LOCK_E UPDATE_HoldUpdateLock();
