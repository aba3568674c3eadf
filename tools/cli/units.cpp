/*
 * Divides by 1024 until the value is below that or TiB is reached, then prints whole bytes or one
 * decimal: 1536 becomes 1.5 KiB, and 5000 TiB stays in TiB.
 */
#include "cli/units.h"

#include <cstdio>
#include <iterator>

std::string CLI_ByteSize(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    unsigned unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string CLI_ByteCount(uint64_t bytes) {
    const std::string count = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    return bytes < 1024 ? count : count + " (" + CLI_ByteSize(static_cast<double>(bytes)) + ")";
}
