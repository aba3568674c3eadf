// The slave board's kernel, program and boot loader.
#pragma once
#include "update/pass_plan.h"

struct UPDATE_PASS_S;

[[nodiscard]] int UPDATE_LoadSlave(const UPDATE_PASS_S* pass);
// The same with another image writer in place of UPDATE_WriteFlash (tests).
[[nodiscard]] int UPDATE_LoadSlaveWith(const UPDATE_PASS_S* pass, UPDATE_FLASH_WRITER_F writer);
