/*
 * Moves whole files in and out of memory in binary mode, so no byte is translated, and supplies
 * byte helpers. The readers return an empty result for a file that cannot be opened, which callers
 * cannot tell from an empty file. The writers make the parent folders and replace what the file
 * held, without reporting a failure.
 */
#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

namespace fs = std::filesystem;

int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    // The search resumes behind each match, so matches do not overlap: "aaaa" holds "aa" twice.
    // needle must not be empty, or the search would never advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // Opening at the end makes tellg give the file size; the read then has to seek back to 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761U + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. A shorter result is a prefix of a longer one with the same seed.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
    if (at >= bytes.size()) {
        return {};
    }
    // With 8 bytes, at 6 and length 10 give the last 2.
    const size_t end = std::min(bytes.size(), at + length);
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}
