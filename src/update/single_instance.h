// One update at a time: how many processes of this program run.
#pragma once

// Number of running processes of that program (this one included), -1 when unknown or when
// the name is too long for the count's command line (then nothing runs). Counted by the
// base name of path, which is what pidof matches, however it was started.
[[nodiscard]] int FUNC_CountPid(const char* path);
