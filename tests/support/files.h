// Whole files as text or bytes, and small byte helpers for comparing flash contents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string ReadFileText(const std::string& path);
// Writes text to path, making its folders first.
void WriteFileText(const std::string& path, const std::string& text);
// Occurrences of needle in text.
int CountOf(const std::string& text, const std::string& needle);
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Deterministic bytes for test images.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);
// length bytes of bytes from offset at (fewer where bytes ends first).
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t length);
