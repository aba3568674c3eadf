/*
 * Both entry points touch no device: they print one line and return 1. They define the same
 * functions as flashcp.cpp and flash_eraseall.cpp, so a program can link only one set.
 */
#include "flash/flash_applets.h"

#include <cstdio>

// The applets arrive with the flash programming work.
int flashcp_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "update: flashcp is not available in this build\n");
    return 1;
}

int flash_eraseall_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "update: flash_eraseall is not available in this build\n");
    return 1;
}
