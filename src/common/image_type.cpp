#include "common/image_type.h"

namespace {

// One row per image kind, in kind order.
struct ImageInfo {
    const char* fileName;    // the pass's file name
    const char* reportName;  // the word of the success report
};
constexpr ImageInfo kImages[IMAGE_TYPE_BUTT] = {
    {"uImage.bin", "uImage"},
    {"Program.bin", "program"},
    {"Uboot.bin", "uboot"},
    {"Config.bin", "config"},
    {"Bootlog.bin", "bootlogo"},
    {"Activex.bin", "activex"},
    {"Update.bin", nullptr},
    {"Oem.bin", "oem"},
    {"SlaveUboot.bin", "slave_uboot"},
    {"SlaveKernel.bin", "slave_kernel"},
    {"SlaveProgram.bin", "slave_program"},
    {"TvConfig.bin", nullptr},
};

}  // namespace

const char* COM_ImageFileName(uint32_t type) { return type < IMAGE_TYPE_BUTT ? kImages[type].fileName : nullptr; }

const char* COM_ImageReportName(uint32_t type) { return type < IMAGE_TYPE_BUTT ? kImages[type].reportName : nullptr; }
