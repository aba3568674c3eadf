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
// Only this program's copy in RAM and the relaunched update program share it (see
// UPDATE_ShareUpdateLock), so it stays held while either runs, even after this process is
// gone; a relaunched update program finds the lock it was handed and goes on. No other
// program this one starts holds it: one left running (a helper that went to the
// background) never keeps later updates out.
[[nodiscard]] UPDATE_LOCK_E UPDATE_HoldUpdateLock();
// Hands the held lock to the next program started (true), for the move into RAM or the
// start of the relaunched copy, or stops handing it on (false).
void UPDATE_ShareUpdateLock(bool shared);
