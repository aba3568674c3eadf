// Services the run sequence and the job share: cleaning up the package and progress
// files, the end of a package with a wrong checksum, and the reboot. Stopping the
// application is in common/application.h.
#pragma once

// Sync, SIGTERM to process 1 (three times, after 6, 2 and 1 seconds), then "r" to
// /proc/rmc/test.
void FUNC_Reboot();
// Removes the downloaded package and the check result.
void UPDATE_CleanPackage();
// Removes those and the progress file.
void UPDATE_CleanAll();
// The end of a package whose checksum is not the one its head gives: "update check crc
// failed." and -4.
[[nodiscard]] int UPDATE_SayChecksumFailed();
// The same where the package and progress files are this run's: they are removed too.
[[nodiscard]] int UPDATE_ChecksumFailed();
