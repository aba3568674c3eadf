// MTD preparation: the jffs2 garbage collectors, the NOR unlock.
#pragma once

// Lines of "/proc/mtd" that begin with "mtd"; 0 when it cannot be opened.
int FUNC_CountMtd();
// Stops the jffs2 garbage-collector thread of every MTD partition (killall).
void UPDATE_KillJffs2Gc();
// Removes the write protection of the whole NOR chip "/dev/mtd0"; does nothing unless
// the current profile is NOR. Failures are only reported.
void UPDATE_UnlockFlash();
