// Sizes as people read them: bytes with their binary unit, as mkimage -l shows them.
#pragma once
#include <cstdint>
#include <string>

// "512 B", "300.1 KiB", "8.0 MiB", "1.0 GiB".
std::string CLI_ByteSize(double bytes);
// "512 bytes", "307323 bytes (300.1 KiB)": the exact count, and its unit from 1 KiB on.
std::string CLI_ByteCount(uint64_t bytes);
