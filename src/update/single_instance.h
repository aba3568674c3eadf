// One update at a time: how many processes of this program run.
#pragma once

// Number of running processes of that name (this one included), -1 when unknown.
[[nodiscard]] int FUNC_CountPid(const char* name);
