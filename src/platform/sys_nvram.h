// The nvram driver's request: one key and value stored by the driver.
#pragma once

// The record handed to the driver, NUL-padded texts.
struct NVRAM_ITEM_S {
    char szKey[64];
    char szValue[1024];
};

// Stores one item; issued with SYS_Ioctl on an open "/dev/hal_nvram". On the simulated
// device the item is recorded in sim/nvram.log and sim/events.log.
inline constexpr unsigned long HAL_NVRAM_IOC_SET = 0x00040615;
