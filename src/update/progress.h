// Job status, download status and the progress files.
#pragma once

// Zeroes the job status and the download status (start of every run).
void UPDATE_ResetStatus();
