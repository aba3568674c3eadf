#include "common/image_type.h"

const char* IMAGE_FileName(uint32_t type) {
    static const char* const names[IMAGE_TYPE_BUTT] = {
        "uImage.bin",  "Program.bin", "Uboot.bin",      "Config.bin",      "Bootlog.bin",       "Activex.bin",
        "Update.bin",  "Oem.bin",     "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin", "TvConfig.bin",
    };
    return type < IMAGE_TYPE_BUTT ? names[type] : nullptr;
}
