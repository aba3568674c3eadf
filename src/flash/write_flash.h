// The image writer: puts one image into flash through the flash tools, with retries.
#pragma once
#include <cstdint>

#include "platform/sys_nvram.h"

// Package mode (tools through "/tmp/busybox", NOR images to the whole chip at the flash
// offset). device is one of the current profile's slot devices ("/dev/mtd5"; a path
// already under the device root is taken as is); file is the path of the file that holds
// the image. 0 when written (or, for the config device, erased or cleared); -1 after ten
// failed write attempts; the erase command's result when the NAND erase failed.
[[nodiscard]] int UPDATE_WriteFlash(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset, uint32_t length,
                      uint32_t flashOffset);
// Single-image mode (tools through "/bin/busybox", NOR images to the device itself).
[[nodiscard]] int UPDATE_WriteImage(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset, uint32_t length,
                      uint32_t flashOffset);
// The root file system's kind as package mode's three tests tell it (each runs "cat
// /proc/cmdline"). A check of several images asks once and hands the answer to each: the
// kernel's command line does not change while an update runs.
struct FLASH_ROOT_KIND_S {
    bool yaffs2 = false;
    bool jffs2 = false;
    bool squashfs = false;
    bool None() const { return !yaffs2 && !jffs2 && !squashfs; }
};
FLASH_ROOT_KIND_S FLASH_ReadRootKind();
// What the writer of that mode checks before it erases anything, without erasing or
// running anything: the image is not empty (package mode), every command line is one the
// command runner takes as these words, and every program it starts exists and may be
// executed. 0, or -1 after the writer's own message naming what is wrong. Package mode
// plans its commands for the root kind given.
[[nodiscard]] int FLASH_CheckWriteFlash(const FLASH_ROOT_KIND_S& root, const char* device, const char* file,
                                        uint32_t flashType, uint32_t srcOffset, uint32_t length, uint32_t flashOffset);
[[nodiscard]] int FLASH_CheckWriteImage(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset,
                                        uint32_t length, uint32_t flashOffset);
// Stores one item through the nvram driver "/dev/hal_nvram": 0, or -1 on failure.
[[nodiscard]] int SetEnvToFlash(NVRAM_ITEM_S* item);
