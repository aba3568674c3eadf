// Services the run sequence and the job share: stopping the application, cleaning up
// the package and progress files, and the reboot.
#pragma once

// Sync, SIGTERM to process 1 (three times, after 6, 2 and 1 seconds), then "r" to
// /proc/rmc/test.
void FUNC_Reboot();
// Stops the recorder's application ("killall daemon core") and remembers it did.
void UPDATE_StopApp();
bool UPDATE_IsAppStopped();
// Removes the downloaded package and the check result.
void UPDATE_CleanPackage();
// Removes those and the progress file.
void UPDATE_CleanAll();
