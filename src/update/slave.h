// The slave board's kernel, program and boot loader.
#pragma once
#include <cstdint>

struct UPDATE_PASS_S;

[[nodiscard]] int UPDATE_LoadSlave(const UPDATE_PASS_S* pass);

// The same with another image writer in place of UPDATE_WriteFlash (tests).
using UPDATE_FLASH_WRITER_F = int (*)(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset,
                                      uint32_t length, uint32_t flashOffset);
[[nodiscard]] int UPDATE_LoadSlaveWith(const UPDATE_PASS_S* pass, UPDATE_FLASH_WRITER_F writer);
