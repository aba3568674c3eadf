// Direct single-image update of the debug mode: one raw image (not a package) of the
// kind named on the command line, fetched by tftp or ftp into /tmp or used where it lies,
// written by the image writer's single-image mode to the kind's partition.
#pragma once
#include "common/update_para.h"

// 0 when the image was written; -1 for a refused kind, a failed fetch or an image file
// that cannot be read (nothing is erased then); otherwise the writer's result.
[[nodiscard]] int UPDATE_LoadImage(UPDATE_PARA_S* request);
// The file's size in bytes, or -1 when it cannot be read.
[[nodiscard]] int FUNC_GetFileSize(const char* file);
