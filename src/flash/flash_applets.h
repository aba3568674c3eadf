// The flashcp and flash_eraseall applets (argv[0] is the applet's own name). Both print
// progress on standard output; every failure is one "update: " line on standard error
// and exit status 1.
#pragma once
#include <cstdint>

struct mtd_info_user;

// flashcp [-g file_offset] [-l length] [-o flash_offset] FILE DEVICE: erase the blocks
// the copy covers, write the file region at the flash offset, read it back and compare.
int FLASHCP_Main(int argc, char** argv);
// flash_eraseall DEVICE: erase every block of the device, skipping bad blocks.
int FLASH_EraseAllMain(int argc, char** argv);

// Reads -g, -l and -o (0 when absent); returns the index of the first operand.
// -h, an unknown option or an option without its value prints the usage line.
int FLASHCP_ParseOptions(int argc, char** argv, uint32_t* fileOffset, uint32_t* length, uint32_t* flashOffset);
[[noreturn]] void FLASHCP_Usage(const char* name);
// pass 0 erase, 1 write, 2 verify.
void FLASHCP_Progress(int pass, unsigned long done, unsigned long total);

void FLASH_EraseProgress(const mtd_info_user* info, uint32_t start);
