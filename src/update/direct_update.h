// Direct single-image update of the debug mode: one raw image (not a package) of the
// kind named on the command line, fetched by tftp or ftp into /tmp or used where it lies,
// written by the image writer's single-image mode to the kind's partition.
#pragma once
#include "common/update_para.h"

// 0 when the image was written; -1 for a refused kind, a failed fetch, an image file that
// cannot be read or is empty, an image that does not fit its partition, or a tool line or
// program the writer could not run (nothing is erased then); otherwise the writer's
// result. A check-only request (usCheckFlag) stops after these checks with 0: it stops no
// application and publishes no progress.
[[nodiscard]] int UPDATE_LoadImage(UPDATE_PARA_S* request);
// The file's size in bytes, or -1 when it cannot be read.
[[nodiscard]] int FUNC_GetFileSize(const char* file);
