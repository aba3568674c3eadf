// Services the run sequence and the job share: cleaning up the package and progress
// files, the end of a package with a wrong checksum, and the reboot. Stopping the
// application is in common/application.h.
#pragma once
#include <cstdint>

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
// Whether a request's package checksum is skipped: only for a forced request, and never for
// a download this run put together from several requests (its bytes could be a splice of
// two files that no one checked).
bool UPDATE_SkipsChecksum(uint16_t forceFlag);
