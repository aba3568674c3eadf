// The slave board's kernel, program and boot loader.
#pragma once

struct UPDATE_PASS_S;

int UPDATE_LoadSlave(const UPDATE_PASS_S* pass);
